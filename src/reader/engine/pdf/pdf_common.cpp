/*
 * Decodes UTF-8 one scalar at a time and trims text with that decoder, moving two byte offsets
 * inward, so the result views the caller's bytes.
 */
#include "reader/engine/pdf/pdf_common.hpp"

namespace kl::pdf {

// The caller keeps i below s.size(); the first byte is read unchecked.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed: E4 41 gives U+FFFD, then 'A'.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

std::string_view trim_ws(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!is_unicode_white_space(next_scalar(s, j))) break;
    start = j;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last scalar.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t j = b;
    // With E3 80 80 80, U+3000 ends one byte before end, so the stray byte stops the trim.
    if (!is_unicode_white_space(next_scalar(s, j)) || j != end) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace kl::pdf
