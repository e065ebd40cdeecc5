#include "reader/engine/office/office_number.hpp"

#include <locale.h>
#include <charconv>
#include <cstdlib>
#include <string>

namespace kl {

std::optional<double> parse_office_f64(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  const char f = v.front();
  if (f == ' ' || f == '\t' || f == '\n' || f == '\r' || f == '\f' || f == '\v')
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
