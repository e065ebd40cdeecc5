/*
 * Decides which CSV records a query keeps and sums up one column over the records handed to it.
 * parse_csv_filters and make_search_needle run first and lower-case their texts once, so
 * csv_record_matches can reuse both forms for each record. That test needs the search text in at
 * least one field and then every filter to pass, with the per-column numeric flags choosing
 * between comparison by value and by text. CsvStatsAccumulator takes records one at a time through
 * add, finish turns its running state into a CsvStats, and write_csv_stats appends that as JSON.
 */
#include "services/csv_stream/csv_filters.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "models/unicode_text.hpp"
#include "text/text_case.hpp"
#include "services/csv_stream/csv_scanner.hpp"

namespace kl {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Works on bytes without regard to locale; bytes outside A-Z, including those of multi-byte
// characters, come back unchanged.
char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decodes the character at s[i] (valid UTF-8); returns its length.
std::size_t char_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // A stray continuation byte or a sequence cut off by the end of the text counts as one byte, so
  // the caller's index still advances and nothing past the end is read.
  if (len == 1 || i + len > s.size()) {
    out = b0;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte: for E2 82 AC, len is 3 and the mask 0x0F, so
  // c goes 2, then 130, then 8364 (U+20AC).
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

// The start of the character that ends at `end` (exclusive).
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Needs end >= 1. The walk back over continuation bytes (10xxxxxx) covers at most four bytes,
  // the longest UTF-8 character.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

bool text_equals(std::string_view f, std::string_view v_lower, std::string_view v) {
  // ASCII lower-casing keeps the length, so sizes can be compared first and no copy is built. If
  // either side is not ASCII, the full mapping is needed, because it can change the byte length.
  if (is_ascii(f) && is_ascii(v)) {
    if (f.size() != v.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i)
      if (ascii_lower_char(f[i]) != ascii_lower_char(v[i])) return false;
    return true;
  }
  return csv_lower(f) == v_lower;
}

// None for blank, non-numeric or infinite text, so the ordering filters compare finite values
// only.
std::optional<double> finite_number(std::string_view text) {
  const std::string_view t = trim_unicode_ws(text);
  if (t.empty() || !is_numeric_text(t)) return std::nullopt;
  auto x = parse_csv_number(t);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// Compares character by character, with separate positions because two characters that match may
// differ in byte length: U+0130 takes two bytes in f and matches the one-byte "i" in v. An empty v
// matches any text.
bool starts_with_lower(std::string_view f, std::string_view v) {
  std::size_t i = 0, j = 0;
  while (j < v.size()) {
    if (i >= f.size()) return false;
    char32_t a, b;
    i += char_at(f, i, a);
    j += char_at(v, j, b);
    if (simple_lowercase(a) != simple_lowercase(b)) return false;
  }
  return true;
}

// The mirror of starts_with_lower, walking both texts from the end. The checks on j and i keep
// char_start_before from being called with an end of 0.
bool ends_with_lower(std::string_view f, std::string_view v) {
  std::size_t i = f.size(), j = v.size();
  while (j > 0) {
    if (i == 0) return false;
    const std::size_t fi = char_start_before(f, i), vj = char_start_before(v, j);
    char32_t a, b;
    char_at(f, fi, a);
    char_at(v, vj, b);
    if (simple_lowercase(a) != simple_lowercase(b)) return false;
    i = fi;
    j = vj;
  }
  return true;
}

}  // namespace

std::string csv_lower(std::string_view text) {
  return unicode_lower(text);
}

char32_t simple_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // ICU's simple mapping: among the unconditional full mappings only U+0130 has more than one
  // character ("i" + U+0307), and its simple mapping is that first character, "i".
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::optional<double> parse_csv_number(std::string_view t) {
  if (!is_numeric_text(t)) return std::nullopt;
  t = trim_unicode_ws(t);
  std::string_view body = t;
  // std::from_chars does not accept a leading plus sign, so "+5" is parsed as "5".
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double x = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), x);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small rounds towards zero, as strtod does.
    x = std::strtod(std::string(t).c_str(), nullptr);
    return x;
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    // ".5" and "5." as "0.5" and "5.0".
    std::string fixed(body);
    // A sign shifts the place of the first digit by one, so "-.5" gets its zero at index 1 and
    // becomes "-0.5".
    const bool neg = !fixed.empty() && fixed.front() == '-';
    if (fixed[neg ? 1 : 0] == '.') fixed.insert(neg ? 1 : 0, "0");
    const auto dot = fixed.find('.');
    if (dot != std::string::npos &&
        (dot + 1 == fixed.size() || fixed[dot + 1] < '0' || fixed[dot + 1] > '9'))
      fixed.insert(dot + 1, "0");
    r = std::from_chars(fixed.data(), fixed.data() + fixed.size(), x);
    if (r.ec == std::errc::result_out_of_range) return std::strtod(fixed.c_str(), nullptr);
    if (r.ec != std::errc() || r.ptr != fixed.data() + fixed.size()) return std::nullopt;
  }
  return x;
}

// The first unknown operator fails the whole list. Names are matched with exact case, and an empty
// operator stays at Contains.
AppResult<std::vector<ParsedFilter>> parse_csv_filters(const std::vector<Filter>& filters) {
  static constexpr std::pair<std::string_view, FilterOp> kOps[] = {
      {"contains", FilterOp::Contains},
      {"notContains", FilterOp::NotContains},
      {"equals", FilterOp::Equals},
      {"notEquals", FilterOp::NotEquals},
      {"gt", FilterOp::Gt},
      {"gte", FilterOp::Gte},
      {"lt", FilterOp::Lt},
      {"lte", FilterOp::Lte},
      {"startsWith", FilterOp::StartsWith},
      {"endsWith", FilterOp::EndsWith},
      {"isEmpty", FilterOp::IsEmpty},
      {"notEmpty", FilterOp::NotEmpty},
  };
  std::vector<ParsedFilter> out;
  for (const Filter& f : filters) {
    ParsedFilter p{f.column, FilterOp::Contains, f.value, csv_lower(f.value)};
    if (!f.op.empty()) {
      bool known = false;
      for (const auto& [name, op] : kOps)
        if (f.op == name) {
          p.op = op;
          known = true;
        }
      if (!known)
        return std::unexpected(
            app_error(AppErrorKind::Invalid, fmt::format("Unknown CSV filter operator: {}", f.op)));
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<SearchNeedle> make_search_needle(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  return SearchNeedle{*search, csv_lower(*search)};
}

bool contains_ignore_case(std::string_view text, std::string_view needle,
                          std::string_view needle_lower) {
  // A hit in the original case settles the answer before any lower-casing.
  if (needle.empty() || text.find(needle) != std::string_view::npos) return true;
  if (is_ascii(text)) {
    // ASCII text keeps its length when lower-cased, so a longer needle cannot fit.
    if (needle_lower.size() > text.size()) return false;
    // Lower-case ASCII needle against the text, without building a copy.
    const auto eq = [](char a, char b) { return ascii_lower_char(a) == b; };
    return std::search(text.begin(), text.end(), needle_lower.begin(), needle_lower.end(), eq) !=
           text.end();
  }
  return csv_lower(text).find(needle_lower) != std::string::npos;
}

bool csv_record_matches(std::span<const std::string> fields,
                        const std::optional<SearchNeedle>& needle,
                        const std::vector<ParsedFilter>& filters,
                        const std::vector<bool>& numeric) {
  if (needle) {
    bool found = false;
    for (const std::string& f : fields)
      if (contains_ignore_case(f, needle->text, needle->lower)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  static const std::string kEmpty;
  for (const ParsedFilter& p : filters) {
    // A record shorter than the filter's column is tested as if that field were empty, so isEmpty
    // passes on it.
    const std::string& f = p.column < fields.size() ? fields[p.column] : kEmpty;
    const bool col_numeric = p.column < numeric.size() && numeric[p.column];
    bool pass = true;
    switch (p.op) {
      case FilterOp::Contains:
      case FilterOp::NotContains:
        // The comparison with the operator inverts the result for NotContains; the equality case
        // below does the same.
        pass = contains_ignore_case(f, p.value, p.value_lower) == (p.op == FilterOp::Contains);
        break;
      case FilterOp::Equals:
      case FilterOp::NotEquals: {
        bool eq;
        // In a numeric column "1.0" equals "1", since values are compared. A blank or unparsable
        // cell equals no number, so it fails Equals and passes NotEquals. A filter value that is
        // not a number falls back to text comparison.
        if (col_numeric && is_numeric_text(p.value)) {
          auto v = parse_csv_number(trim_unicode_ws(p.value));
          const std::string_view ft = trim_unicode_ws(f);
          auto x = ft.empty() ? std::nullopt : parse_csv_number(ft);
          eq = v && x && *v == *x;
        } else {
          eq = text_equals(f, p.value_lower, p.value);
        }
        pass = eq == (p.op == FilterOp::Equals);
        break;
      }
      case FilterOp::Gt:
      case FilterOp::Gte:
      case FilterOp::Lt:
      case FilterOp::Lte: {
        // Ordering has no textual fallback: a column not flagged numeric, a filter value that is
        // not a finite number, or such a cell rejects the record.
        if (!col_numeric) return false;
        auto v = finite_number(p.value);
        auto x = finite_number(f);
        if (!v || !x) return false;
        pass = p.op == FilterOp::Gt    ? *x > *v
               : p.op == FilterOp::Gte ? *x >= *v
               : p.op == FilterOp::Lt  ? *x < *v
                                       : *x <= *v;
        break;
      }
      case FilterOp::StartsWith:
        pass = starts_with_lower(f, p.value);
        break;
      case FilterOp::EndsWith:
        pass = ends_with_lower(f, p.value);
        break;
      case FilterOp::IsEmpty:
        pass = trim_unicode_ws(f).empty();
        break;
      case FilterOp::NotEmpty:
        pass = !trim_unicode_ws(f).empty();
        break;
    }
    if (!pass) return false;
  }
  return true;
}

// sum_valid_ starts false for a text column, which leaves its sum unset in finish.
CsvStatsAccumulator::CsvStatsAccumulator(std::uint64_t column, bool numeric)
    : column_(column), numeric_(numeric), sum_valid_(numeric) {}

void CsvStatsAccumulator::add(std::span<const std::string> fields) {
  static const std::string kEmpty;
  const std::string& c = column_ < fields.size() ? fields[column_] : kEmpty;
  ++count_;
  const std::string_view t = trim_unicode_ws(c);
  // Blank cells count in count_ and empty_ only, and never as a unique value.
  if (t.empty()) {
    ++empty_;
    return;
  }
  if (numeric_) {
    auto x = parse_csv_number(t);
    // A cell without a finite value is counted in count_ but leaves the sum, range, numeric count
    // and unique set alone.
    if (!x || !std::isfinite(*x)) return;
    if (sum_valid_) {
      sum_ += *x;
      // Once the sum overflows it stays invalid, as later values are no longer added; min and max
      // go on being updated.
      sum_valid_ = std::isfinite(sum_);
    }
    if (!min_ || *x < *min_) min_ = *x;
    if (!max_ || *x > *max_) max_ = *x;
    ++numeric_count_;
    // Must come after the sum and range updates, because the cap limits only the counting of
    // unique values.
    if (capped_) return;
    // Keying on the bits of the parsed double makes "1", "1.0" and "+1" one unique value.
    const auto key = std::bit_cast<std::uint64_t>(*x);
    if (number_keys_.contains(key)) return;
    // With 50000 keys stored, a repeat returns above and changes nothing, while the next new value
    // sets capped_. Exactly 50000 distinct values are therefore still reported as uncapped.
    if (number_keys_.size() < kCsvUniqueCap)
      number_keys_.insert(key);
    else
      capped_ = true;
    return;
  }
  if (capped_) return;
  // Text is unique by its trimmed, lower-cased form, so " Foo" and "foo" count once.
  std::string key = csv_lower(t);
  if (text_keys_.contains(key)) return;
  if (text_keys_.size() < kCsvUniqueCap)
    text_keys_.insert(std::move(key));
  else
    capped_ = true;
}

CsvStats CsvStatsAccumulator::finish() const {
  CsvStats s;
  s.column = column_;
  s.count = count_;
  s.empty = empty_;
  s.numericCount = numeric_count_;
  s.numeric = numeric_;
  if (numeric_) {
    // An overflowed sum stays unset, whereas min and max of a numeric column without any finite
    // value are reported as 0.
    if (sum_valid_) s.sum = sum_;
    s.min = min_.value_or(0.0);
    s.max = max_.value_or(0.0);
  }
  // When uniqueCapped is true this count is a lower bound.
  s.unique = numeric_ ? number_keys_.size() : text_keys_.size();
  s.uniqueCapped = capped_;
  return s;
}

void write_csv_stats(std::string& out, const CsvStats& s) {
  // JSON has no infinity or NaN, so a missing or non-finite value is written as null.
  const auto number = [&](const std::optional<double>& v) {
    out += v && std::isfinite(*v) ? format_float(*v) : "null";
  };
  // Doubled braces are fmt's escape for a literal brace. The object is left open here and closed
  // by the last format call.
  fmt::format_to(std::back_inserter(out),
                 "{{\"column\":{},\"scope\":\"filtered\",\"count\":{},\"empty\":{},"
                 "\"numericCount\":{},\"sum\":",
                 s.column, s.count, s.empty, s.numericCount);
  number(s.sum);
  out += ",\"min\":";
  number(s.min);
  out += ",\"max\":";
  number(s.max);
  fmt::format_to(std::back_inserter(out), ",\"numeric\":{},\"unique\":{},\"uniqueCapped\":{}}}",
                 s.numeric ? "true" : "false", s.unique, s.uniqueCapped ? "true" : "false");
}

}  // namespace kl
