/*
 * Trims, counts and cuts UTF-8 text by characters. Trimming decodes characters from both ends and
 * tests them for white space; counting and cutting only look for bytes that start a character.
 * Returned views point into the input, so its buffer must outlive them.
 */
#include "models/unicode_text.hpp"

namespace kl {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at s[i]; returns its length in bytes (1 for a stray byte).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as a single byte, which keeps the loop below
  // inside s.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    out = b0;
    return 1;
  }
  // Keeps the payload bits of the lead byte. E3 80 80 has length 3 and mask 0x0F, giving 3, then
  // 0xC0, then 0x3000, a white-space character.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t len = decode_at(s, begin, c);
    if (!is_unicode_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  // Steps back over continuation bytes to each character's start, not past begin, so a text of
  // white space alone ends up empty.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    char32_t c;
    decode_at(s, start, c);
    if (!is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s)
    if (!is_continuation(b)) ++n;
  return n;
}

std::string_view utf8_prefix_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      // Reached at the start of character n + 1: "aéb" with n = 2 has starts at 0, 1 and 3, so the
      // first 3 bytes are returned.
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

}  // namespace kl

namespace kl {



}  // namespace kl
