#include "models/csv_query.hpp"

#include "base/strict_json.hpp"

namespace kl {

using nlohmann::ordered_json;

ordered_json json_of(const Filter& r) {
  ordered_json j = ordered_json::object();
  j["column"] = r.column;
  j["op"] = r.op;
  j["value"] = r.value;
  return j;
}

ordered_json json_of(const Sort& r) {
  ordered_json j = ordered_json::object();
  j["column"] = r.column;
  j["descending"] = r.descending;
  j["numeric"] = r.numeric;
  return j;
}

ordered_json json_of(const Query& r) {
  ordered_json j = ordered_json::object();
  j["search"] = r.search ? ordered_json(*r.search) : ordered_json(nullptr);
  j["filters"] = ordered_json::array();
  for (const auto& f : r.filters) j["filters"].push_back(json_of(f));
  j["sort"] = r.sort ? json_of(*r.sort) : ordered_json(nullptr);
  j["statsColumn"] = r.stats_column ? ordered_json(*r.stats_column) : ordered_json(nullptr);
  return j;
}

}  // namespace kl

namespace kl::sj {

std::expected<Filter, std::string> Conv<Filter>::from(const nlohmann::json& v) {
  Filter r;
  RecordReader rd(v, "Filter", 3);
  rd.required("column", r.column).defaulted("op", r.op).required("value", r.value);
  return rd.finish(std::move(r));
}

std::expected<Sort, std::string> Conv<Sort>::from(const nlohmann::json& v) {
  Sort r;
  RecordReader rd(v, "Sort", 3);
  rd.required("column", r.column).required("descending", r.descending).defaulted("numeric", r.numeric);
  return rd.finish(std::move(r));
}

std::expected<Query, std::string> Conv<Query>::from(const nlohmann::json& v) {
  Query r;
  RecordReader rd(v, "Query", 4);
  rd.optional("search", r.search)
      .defaulted("filters", r.filters)
      .optional("sort", r.sort)
      .optional("statsColumn", r.stats_column);
  return rd.finish(std::move(r));
}

}  // namespace kl::sj
