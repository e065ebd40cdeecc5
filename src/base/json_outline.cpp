#include "base/json_outline.hpp"

#include <emmintrin.h>

#include <algorithm>

namespace kl {

namespace {

// The first quote or backslash of `s` from `i` on, 16 bytes at a time; s.size() when none.
std::size_t next_quote_or_backslash(std::string_view s, std::size_t i) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < s.size(); ++i)
    if (s[i] == '"' || s[i] == '\\') return i;
  return s.size();
}

}  // namespace

JsonOutline outline_json(std::string_view s, std::size_t depth_limit) {
  JsonOutline out;
  out.values = 1;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (in_string) {
      // Inside a string only its end and escapes matter: the bytes between are skipped in bulk.
      i = next_quote_or_backslash(s, i);
      if (i >= s.size()) break;
      if (s[i] == '\\')
        ++i;
      else
        in_string = false;
      continue;
    }
    const char c = s[i];
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++out.values;
      out.depth = std::max(out.depth, ++depth);
      if (out.depth > depth_limit) {
        out.over_at = i;
        return out;
      }
    } else if (c == ',') {
      ++out.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return out;
}

}  // namespace kl
