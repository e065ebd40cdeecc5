#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kl {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Number of continuation bytes a lead byte asks for and the allowed range of the first of
// them (Unicode table 3-7); need == 0 for a byte that cannot begin a character.
struct Lead {
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1};
  if (c == 0xE0) return {2, 0xA0};
  if (c >= 0xE1 && c <= 0xEC) return {2};
  if (c == 0xED) return {2, 0x80, 0x9F};  // no UTF-16 surrogates
  if (c >= 0xEE && c <= 0xEF) return {2};
  if (c == 0xF0) return {3, 0x90};
  if (c >= 0xF1 && c <= 0xF3) return {3};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Bytes after s[i] that continue its character well (at most lead.need).
std::size_t good_continuations(std::string_view s, std::size_t i, const Lead& lead) {
  std::size_t k = 0;
  for (; k < lead.need && i + 1 + k < s.size(); ++k) {
    const auto x = static_cast<unsigned char>(s[i + 1 + k]);
    const unsigned char lo = k == 0 ? lead.lo : 0x80, hi = k == 0 ? lead.hi : 0xBF;
    if (x < lo || x > hi) break;
  }
  return k;
}

// Length of the UTF-8 White_Space character that `s` begins with, or 0.
std::size_t leading_white_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Every wide white space character below starts with one of these bytes.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                               "\u2029", "\u202F", "\u205F", "\u3000"};
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

// Length of the UTF-8 White_Space character that `s` ends with, or 0.
std::size_t trailing_white_space(std::string_view s) {
  if (s.empty()) return 0;
  // An ASCII last byte ends no wide white space character.
  if (const auto c = static_cast<unsigned char>(s.back()); c < 0x80)
    return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
  for (std::size_t n : {1u, 2u, 3u})
    if (s.size() >= n && leading_white_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  const Lead lead = lead_of(c);
  if (lead.need == 0 || good_continuations(s, i, lead) != lead.need) return 0;
  return lead.need + 1;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Lead lead = lead_of(c);
    const std::size_t k = lead.need == 0 ? 0 : good_continuations(s, i, lead);
    if (lead.need != 0 && k == lead.need) {
      out.append(s.substr(i, k + 1));
    } else {
      out += kReplacement;
    }
    i += k + 1;
  }
  return out;
}

std::string_view trim_utf8_white_space(std::string_view s) {
  while (std::size_t n = leading_white_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_white_space(s)) s.remove_suffix(n);
  return s;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kl

namespace kl {

std::string wide_to_string(std::u16string_view units) {
  while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out,
                  0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace kl
