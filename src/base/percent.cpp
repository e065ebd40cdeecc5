#include "base/percent.hpp"

#include "base/utf8.hpp"

namespace kl {
namespace {

int percent_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of `text` into `out`, which has room for text.size() bytes and may be
// text's own storage (decoding only shortens, so no byte is written before it is read). Byte
// by byte: URI-encoded markup has an escape every few bytes, too often for calls per run.
// Returns the count of bytes written.
std::size_t percent_decode_bytes(std::string_view text, char* out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  char* o = out;
  while (p < end) {
    const char c = *p;
    if (c == '%' && end - p > 2) {
      const int hi = percent_hex_value(p[1]), lo = percent_hex_value(p[2]);
      if (hi >= 0 && lo >= 0) {
        *o++ = char(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    *o++ = c;
    ++p;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.resize_and_overwrite(
      text.size(), [text](char* out, std::size_t) { return percent_decode_bytes(text, out); });
  if (is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

void percent_decode_lossy_in_place(std::string& text) {
  text.resize(percent_decode_bytes(text, text.data()));
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("!'()*-._~").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace kl
