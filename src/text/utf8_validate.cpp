// Validation uses simdjson's runtime-dispatched SIMD validator; the scalar code below only runs
// to locate or replace the bad sequences once a buffer is known to hold some.
#include "text/utf8_validate.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include <simdjson.h>

namespace kl {
namespace {

// Length of the well-formed character at p (avail > 0 bytes), or minus the length of the
// maximal subpart that starts there (at least 1). `cut` is set when the subpart ends because
// the input ended (a character that may continue in the next chunk).
int sequence_at(const std::uint8_t* p, std::size_t avail, bool* cut = nullptr) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= avail) {
      if (cut) *cut = true;
      return -k;
    }
    const std::uint8_t b = p[k];
    if (b < lo || b > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Skips ASCII eight bytes at a time.
std::size_t skip_ascii(const std::uint8_t* p, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::size_t utf8_first_invalid(std::string_view bytes) {
  if (utf8_valid(bytes)) return bytes.size();
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i >= n) return n;
    const int len = sequence_at(p + i, n - i);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  // A cut character starts at most three bytes before the end.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t at = n - back;
    if ((p[at] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (p[at] < 0x80) return n;
    bool cut = false;
    const int len = sequence_at(p + at, back, &cut);
    return (len < 0 && cut) ? at : n;
  }
  return n;
}

bool utf8_decode_append(std::string_view bytes, std::string& out) {
  if (utf8_valid(bytes)) {
    out.append(bytes);
    return true;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n + n / 4);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t j = skip_ascii(p, i, n);
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const int len = sequence_at(p + i, n - i);
    if (len > 0) {
      out.append(bytes.data() + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-len);
    }
  }
  return false;
}

}  // namespace kl
