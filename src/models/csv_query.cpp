/*
 * Converts CSV queries and their parts to and from JSON. One field table per record serves both
 * directions, so changing a key there changes what is written and what is accepted together.
 */
#include "models/csv_query.hpp"

#include "models/record_fields.hpp"

namespace kl {

using nlohmann::ordered_json;

// The field tables: keys in the order they are written and read.
template <>
inline constexpr auto kFields<Filter> = fields<Filter>("Filter", field("column", &Filter::column),
                                                       defaulted_field("op", &Filter::op),
                                                       field("value", &Filter::value));
template <>
inline constexpr auto kFields<Sort> = fields<Sort>("Sort", field("column", &Sort::column),
                                                   field("descending", &Sort::descending),
                                                   defaulted_field("numeric", &Sort::numeric));
// The key "statsColumn" differs from its member's name. An empty filters vector already means no
// filter, so that field is defaulted and not a std::optional like the other three.
template <>
inline constexpr auto kFields<Query> = fields<Query>(
    "Query", optional_field("search", &Query::search), defaulted_field("filters", &Query::filters),
    optional_field("sort", &Query::sort), optional_field("statsColumn", &Query::stats_column));

// The tables have to stay above these functions: a template specialization must be declared before
// the first use that would instantiate it.
ordered_json json_of(const Filter& r) {
  return write_fields(r);
}
ordered_json json_of(const Sort& r) {
  return write_fields(r);
}
ordered_json json_of(const Query& r) {
  return write_fields(r);
}

}  // namespace kl

namespace kl::sj {

// A failed read yields the error text alone, never a half-filled record.
std::expected<Filter, std::string> Conv<Filter>::from(const nlohmann::json& v) {
  return read_fields<Filter>(v);
}
std::expected<Sort, std::string> Conv<Sort>::from(const nlohmann::json& v) {
  return read_fields<Sort>(v);
}
std::expected<Query, std::string> Conv<Query>::from(const nlohmann::json& v) {
  return read_fields<Query>(v);
}

}  // namespace kl::sj
