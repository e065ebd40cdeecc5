#include "reader/core/number_text.hpp"

#include <charconv>
#include <cmath>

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

}  // namespace kl
