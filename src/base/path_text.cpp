#include "base/path_text.hpp"

#include "base/utf8.hpp"

namespace kl {
namespace {

constexpr std::string_view kScheme = "file://";

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (n == 0 || n > s.size() || b0 > 0xF4) return 0;
  return is_valid_utf8(s.substr(0, n)) ? n : 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_escaped_path_text(std::string_view text) {
  return text.starts_with(kScheme);
}

std::string path_to_text(std::string_view bytes) {
  if (is_valid_utf8(bytes) && !is_escaped_path_text(bytes)) return std::string(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kScheme);
  out.reserve(kScheme.size() + bytes.size() * 2);
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence(bytes);
    if (n > 0 && bytes[0] != '%') {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[0]);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    bytes.remove_prefix(1);
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  if (!is_escaped_path_text(text)) return std::string(text);
  text.remove_prefix(kScheme.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string path_display_text(std::string_view text_or_bytes) {
  return utf8_lossy(path_from_text(text_or_bytes));
}

}  // namespace kl
