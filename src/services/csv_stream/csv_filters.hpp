// The tests a CSV query runs on every data record: the free-text search, the twelve column
// filters, and the statistics of one column over the records that pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/app_error.hpp"
#include "models/csv_query.hpp"

namespace kl {

enum class FilterOp : std::uint8_t {
  Contains,
  NotContains,
  Equals,
  NotEquals,
  Gt,
  Gte,
  Lt,
  Lte,
  StartsWith,
  EndsWith,
  IsEmpty,
  NotEmpty,
};

struct ParsedFilter {
  std::uint64_t column = 0;
  FilterOp op = FilterOp::Contains;
  std::string value;
  std::string value_lower;  // for the textual tests
};

// The search text as given and lower-cased once.
struct SearchNeedle {
  std::string text;
  std::string lower;
};

// The full default lower-case mapping of a text (ASCII takes a fast path).
std::string csv_lower(std::string_view text);
// ASCII A-Z to a-z; any other character to the first code point of its lower-case mapping.
char32_t simple_lowercase(char32_t c);
// The double of a text that is_numeric_text accepts (trimmed); infinite when too large; none
// for any other text.
std::optional<double> parse_csv_number(std::string_view trimmed);

AppResult<std::vector<ParsedFilter>> parse_csv_filters(const std::vector<Filter>& filters);
std::optional<SearchNeedle> make_search_needle(const std::optional<std::string>& search);

// True for an empty needle, a plain substring, or a substring of the lower-cased texts.
bool contains_ignore_case(std::string_view text, std::string_view needle,
                          std::string_view needle_lower);

bool csv_record_matches(std::span<const std::string> fields,
                        const std::optional<SearchNeedle>& needle,
                        const std::vector<ParsedFilter>& filters, const std::vector<bool>& numeric);

struct CsvStats {
  std::uint64_t column = 0;
  std::uint64_t count = 0;
  std::uint64_t empty = 0;
  std::uint64_t numericCount = 0;
  // A numeric column's sum, none when the running sum left the finite range; always none
  // for a text column, like min and max.
  std::optional<double> sum, min, max;
  bool numeric = false;
  std::uint64_t unique = 0;
  bool uniqueCapped = false;
};

inline constexpr std::size_t kCsvUniqueCap = 50000;

class CsvStatsAccumulator {
 public:
  CsvStatsAccumulator(std::uint64_t column, bool numeric);
  void add(std::span<const std::string> fields);
  CsvStats finish() const;

 private:
  std::uint64_t column_;
  bool numeric_;
  std::uint64_t count_ = 0, empty_ = 0, numeric_count_ = 0;
  double sum_ = 0;
  bool sum_valid_;
  std::optional<double> min_, max_;
  std::unordered_set<std::string> text_keys_;
  std::unordered_set<std::uint64_t> number_keys_;
  bool capped_ = false;
};

// {"column","scope":"filtered","count","empty","numericCount","sum","min","max","numeric",
//  "unique","uniqueCapped"}
void write_csv_stats(std::string& out, const CsvStats& s);

}  // namespace kl
