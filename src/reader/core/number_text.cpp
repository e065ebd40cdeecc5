#include "reader/core/number_text.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kl {

namespace {

const char* non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string format_fixed1(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // 309 integral digits at most, a sign, a point and one decimal.
  char buf[340];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

std::string format_shortest_plain(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // The smallest subnormal needs 324 decimals in plain notation.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<double> parse_plain_double(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() == ' ' || (v.front() >= '\t' && v.front() <= '\r'))
    return std::nullopt;
  double out = 0;
#if defined(_LIBCPP_VERSION)
  // libc++ (the fuzz build) has no floating-point from_chars: strtod in the C locale.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(v);
  char* end = nullptr;
  out = ::strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) return std::nullopt;
#else
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
#endif
  return out;
}

}  // namespace kl
