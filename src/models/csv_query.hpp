// One query on an open CSV stream: a search text, column filters, a sort and a statistics column.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/strict_json_fwd.hpp"

namespace kl {

// A column filter. The operator is not checked here; the empty text counts as "contains".
struct Filter {
  std::uint64_t column = 0;
  std::string op;
  std::string value;
  bool operator==(const Filter&) const = default;
};

struct Sort {
  std::uint64_t column = 0;
  bool descending = false;
  bool numeric = false;
  bool operator==(const Sort&) const = default;
};

struct Query {
  std::optional<std::string> search;
  std::vector<Filter> filters;
  std::optional<Sort> sort;
  std::optional<std::uint64_t> stats_column;  // "statsColumn"
  bool operator==(const Query&) const = default;
};

nlohmann::ordered_json json_of(const Filter& r);
nlohmann::ordered_json json_of(const Sort& r);
nlohmann::ordered_json json_of(const Query& r);

}  // namespace kl

namespace kl::sj {

template <>
struct Conv<Filter> {
  static std::expected<Filter, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<Sort> {
  static std::expected<Sort, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<Query> {
  static std::expected<Query, std::string> from(const nlohmann::json& v);
};

}  // namespace kl::sj
