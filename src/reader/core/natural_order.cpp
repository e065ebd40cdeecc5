/*
 * Cuts a lower-cased name into alternating runs of digits and other bytes, padding short digit
 * runs with zeros so that comparing bytes compares numbers. The cut exists in two forms, a vector
 * of parts and a flat byte string, which must change together or their orders diverge.
 */
#include "reader/core/natural_order.hpp"

#include <algorithm>

#include "text/text_case.hpp"

namespace kl {
namespace {

// Longer digit runs stay unpadded and compare as text, so a 17-digit "10000000000000000" sorts
// before a 16-digit "9000000000000000".
constexpr std::size_t kNumberWidth = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

NaturalKey natural_sort_key(std::string_view text) {
  const std::string lower = unicode_lower(text);
  NaturalKey key;
  std::size_t i = 0;
  while (i < lower.size()) {
    const bool digits = is_digit(lower[i]);
    std::size_t j = i;
    // Bytes of a multi-byte character are never ASCII digits, so cutting by byte keeps
    // characters whole.
    while (j < lower.size() && is_digit(lower[j]) == digits) ++j;
    NaturalPart part{digits, lower.substr(i, j - i)};
    // "7" and "007" pad to the same text, so such names tie.
    if (digits && part.text.size() < kNumberWidth)
      part.text.insert(0, kNumberWidth - part.text.size(), '0');
    key.push_back(std::move(part));
    i = j;
  }
  return key;
}

void append_natural_flat_key(std::string& out, std::string_view text) {
  thread_local std::string lower;
  lower.clear();
  append_unicode_lower(lower, text);
  std::size_t i = 0;
  while (i < lower.size()) {
    const bool digits = is_digit(lower[i]);
    std::size_t j = i;
    while (j < lower.size() && is_digit(lower[j]) == digits) ++j;
    out.push_back(digits ? '\x02' : '\x01');
    if (digits && j - i < kNumberWidth) out.append(kNumberWidth - (j - i), '0');
    for (std::size_t k = i; k < j; ++k) {
      const auto c = static_cast<unsigned char>(lower[k]);
      // Byte 0 becomes 1 1 and byte 1 becomes 1 2, which keeps their order and leaves 0 free to
      // end a part.
      if (c < 2) {
        out.push_back('\x01');
        out.push_back(static_cast<char>(c + 1));
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    // The end byte is below every content byte, so "ab1" sorts before "abc", as the shorter text
    // part "ab" does.
    out.push_back('\0');
    i = j;
  }
}

bool natural_key_less(const NaturalKey& a, const NaturalKey& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].number != b[i].number) return !a[i].number;  // text first
    if (a[i].text != b[i].text) return a[i].text < b[i].text;
  }
  return a.size() < b.size();
}

bool natural_less(std::string_view a, std::string_view b) {
  return natural_key_less(natural_sort_key(a), natural_sort_key(b));
}

bool compare_names_lowercase(std::string_view a, std::string_view b) {
  return unicode_lower(a) < unicode_lower(b);
}

}  // namespace kl
