// The small readers of the `tl` route: numbers, ranges, zoom, part paths. Each follows the
// exact reading the pages' URLs were written for; none accepts more than it must.
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {
namespace {


}  // namespace

std::optional<std::uint64_t> parse_u64_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<float> parse_f32_decimal(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (body.starts_with('+') || body.starts_with('-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  // Words: inf, infinity, nan (any case); no "nan(...)" payloads, no hexadecimal.
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  if (lower == "nan") return std::numeric_limits<float>::quiet_NaN();
  // Digits with at most one ".", at least one digit, then an optional exponent with digits.
  std::size_t i = 0, digits = 0, int_digits = 0;
  std::int64_t first_nonzero = -1;  // index among all mantissa digits
  auto take_digit = [&](char c) {
    if (c != '0' && first_nonzero < 0) first_nonzero = std::int64_t(digits);
    ++digits;
  };
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') take_digit(body[i++]);
  int_digits = digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') take_digit(body[i++]);
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) minus = body[i++] == '-';
    std::size_t exp_digits = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i, ++exp_digits)
      exponent = std::min<std::int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
    if (exp_digits == 0) return std::nullopt;
    if (minus) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: infinity; below its smallest step: zero. The decimal exponent
    // of the leading digit tells which.
    const std::int64_t lead = std::int64_t(int_digits) - 1 - first_nonzero + exponent;
    v = first_nonzero >= 0 && lead >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

float query_zoom(const std::optional<std::string>& query) {
  if (!query) return 100.0f;
  std::string_view rest = *query;
  for (;;) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with("zoom=")) {
      // Only the first "zoom=" piece counts, even when it does not read as a number.
      return parse_f32_decimal(piece.substr(5)).value_or(100.0f);
    }
    if (amp == std::string_view::npos) return 100.0f;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                        std::uint64_t length) {
  if (length == 0) return std::nullopt;
  value = trim_utf8_white_space(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = trim_utf8_white_space(value.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_u64_decimal(trim_utf8_white_space(spec.substr(0, dash)));
  auto end = parse_u64_decimal(trim_utf8_white_space(spec.substr(dash + 1)));
  const std::uint64_t last = length - 1;
  if (!start) {
    // The last `end` bytes.
    if (!end || *end == 0) return std::nullopt;
    return std::pair{*end > length ? 0 : length - *end, last};
  }
  const std::uint64_t s = std::min(*start, last);
  if (!end) return std::pair{s, last};
  const std::uint64_t e = std::min(*end, last);
  if (s > e) return std::nullopt;
  return std::pair{s, e};
}


std::optional<std::string> normalize_part_path(std::string_view raw) {
  std::string path = percent_decode_lossy(raw);
  for (char& c : path)
    if (c == '\\') c = '/';
  // A drive or scheme prefix ("C:", "file:") never names a part inside a document.
  if (path.find(':') != std::string::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (auto seg : kept) {
    if (!out.empty()) out += '/';
    out.append(seg);
  }
  return out;
}

}  // namespace kl
