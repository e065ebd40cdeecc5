/*
 * Turns path bytes into UTF-8 text and back, and rewrites JSON whose string literals hold raw
 * bytes that are not UTF-8. The encoder walks a path one UTF-8 sequence at a time and escapes what
 * does not fit; the decoder goes by the scheme prefix alone. The JSON pass finds each literal,
 * decodes its body to bytes, sends those through the path encoder and writes the result back as a
 * JSON string.
 */
#include "base/path_text.hpp"

#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace kl {
namespace {

constexpr std::string_view kScheme = "file://";

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty; path_to_text calls it only while
  // bytes remain.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  // Continuation bytes, and 0xC0 and 0xC1, which could only begin overlong forms, give 0. A lead
  // byte of 0xE4 gives 3, and is_valid_utf8 then judges the bytes after it.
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

// The bytes a JSON string literal's body (between the quotes) stands for, or none when it is
// not well formed: a raw control character, an unknown escape, a bad or lone surrogate.
std::optional<std::string> json_string_bytes(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > body.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = hex_value(body[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        int u = hex4(i + 1);
        if (u < 0) return std::nullopt;
        // Leaves `i` on the last hex digit; the loop's own step moves past it.
        i += 4;
        char32_t cp = static_cast<char32_t>(u);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (i + 2 >= body.size() || body[i + 1] != '\\' || body[i + 2] != 'u')
            return std::nullopt;
          // The first digit of the low half is at i + 3, after its backslash and "u". A failed
          // hex4 gives -1, which the range test refuses as well.
          const int low = hex4(i + 3);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          i += 6;
          // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is U+1F600.
          cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
               (static_cast<char32_t>(low) - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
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
    // A "%" without two hex digits after it is kept as it stands, so a malformed escape is never
    // an error.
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

std::optional<EscapedJson> escape_non_utf8_json_strings(std::string_view json) {
  if (is_valid_utf8(json)) return std::nullopt;
  EscapedJson r;
  r.text.reserve(json.size() + json.size() / 2);
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '"') {
      r.text += json[i++];
      continue;
    }
    // A backslash skips the character after it, so an escaped quote does not end the literal.
    // `end` can overshoot the size by one, which the check after the loop covers.
    std::size_t end = i + 1;  // the closing quote
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    if (end >= json.size()) {  // never closed: the parser refuses it
      r.text.append(json.substr(i));
      break;
    }
    const std::string_view body = json.substr(i + 1, end - i - 1);
    std::optional<std::string> bytes;
    if (!is_valid_utf8(body)) bytes = json_string_bytes(body);
    if (bytes) {
      r.escaped.push_back(path_to_text(*bytes));
      append_json_string(r.text, r.escaped.back());
    } else {
      r.text.append(json.substr(i, end + 1 - i));
    }
    i = end + 1;
  }
  // Bytes that are not UTF-8 outside literals, or inside malformed ones, add nothing to `escaped`,
  // so the caller keeps the original text.
  if (r.escaped.empty()) return std::nullopt;
  return r;
}

}  // namespace kl
