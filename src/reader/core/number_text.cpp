#include "reader/core/number_text.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kl {

namespace {

const char* non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

char* write_fixed1(char* out, double value) {
  if (!std::isfinite(value)) {
    const std::string_view text = non_finite_text(value);
    return std::copy(text.begin(), text.end(), out);
  }
  // Most coordinates are exact tenths (whole numbers, halves): when the tenfold value is an
  // integer exactly (the product's rounding error, from fma, is zero), the text is that
  // integer with a point before its last digit, no rounding involved.
  const double tenfold = value * 10;
  if (value != 0 && std::fabs(tenfold) < 9007199254740992.0 && tenfold == std::trunc(tenfold) &&
      std::fma(value, 10, -tenfold) == 0) {
    const auto n = static_cast<long long>(tenfold);
    const unsigned long long m =
        n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    char* p = out;
    if (n < 0) *p++ = '-';
    p = std::to_chars(p, out + kFixed1MaxChars, m / 10).ptr;
    *p++ = '.';
    *p++ = static_cast<char>('0' + m % 10);
    return p;
  }
  // 309 integral digits at most, a sign, a point and one decimal.
  return std::to_chars(out, out + kFixed1MaxChars, value, std::chars_format::fixed, 1).ptr;
}

void append_fixed1(std::string& out, double value) {
  char buf[kFixed1MaxChars];
  out.append(buf, write_fixed1(buf, value));
}

std::string format_fixed1(double value) {
  std::string out;
  append_fixed1(out, value);
  return out;
}

std::string format_shortest_plain(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // The smallest subnormal needs 324 decimals in plain notation.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<double> parse_plain_double(std::string_view v) {
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-') || v.starts_with('+')) return std::nullopt;
  }
  if (v.empty() || v.front() == ' ' || (v.front() >= '\t' && v.front() <= '\r'))
    return std::nullopt;
  // "nan(...)" and hexadecimal forms are no plain decimal numbers.
  if (v.find('(') != std::string_view::npos) return std::nullopt;
  const std::string_view digits = v.starts_with('-') ? v.substr(1) : v;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    return std::nullopt;
  // strtod in the C locale gives the nearest value for numbers out of range. libc++ (the fuzz
  // build) has no floating-point from_chars, so it is used there for every number.
  auto c_strtod = [v]() -> std::optional<double> {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string text(v);
    char* end = nullptr;
    const double d = ::strtod_l(text.c_str(), &end, c_locale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return d;
  };
#if defined(_LIBCPP_VERSION)
  return c_strtod();
#else
  double out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (p != v.data() + v.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return c_strtod();
  if (ec != std::errc()) return std::nullopt;
  return out;
#endif
}

}  // namespace kl
