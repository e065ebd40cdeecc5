// UTF-8 validation at memory speed (SIMD), with the position of the first bad sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace kl {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates, values past U+10FFFF or
// cut sequences).
bool utf8_valid(std::string_view bytes);

// Offset of the first byte of the first ill-formed sequence, or bytes.size() when valid.
std::size_t utf8_first_invalid(std::string_view bytes);

// Length of the longest prefix that ends on a character boundary and could be completed:
// bytes.size() minus an incomplete (but so far well-formed) sequence at the end (0..3 bytes).
// Used by chunked readers to carry a cut character over to the next chunk.
std::size_t utf8_complete_prefix(std::string_view bytes);

// Appends the WHATWG UTF-8 decode of `bytes` to `out` (every maximal ill-formed subpart becomes
// U+FFFD). Returns whether nothing was replaced.
bool utf8_decode_append(std::string_view bytes, std::string& out);

}  // namespace kl
