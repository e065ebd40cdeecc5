// The Encoding Standard's Shift_JIS, EUC-KR and Big5 decoders, from the Standard's own index
// tables (src/text/cjk_index.inc, made by tools/gen-cjk-index). ICU's converters of the same
// names map a number of sequences differently (the JIS X 0208 extensions, HKSCS in Big5, byte
// 0x80, the recovery after a bad trail byte), so the reader decodes these three here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

enum class CjkEncoding { ShiftJis, EucKr, Big5 };

// Decodes the whole of `bytes` (no byte-order-mark handling) and appends the UTF-8 text to
// `out`. Malformed input becomes U+FFFD with the Standard's recovery (an ASCII byte after a lead
// byte is decoded again on its own). Returns whether nothing was replaced.
bool cjk_decode_append(std::string_view bytes, CjkEncoding encoding, std::string& out);

// The same for a stream fed in chunks. Decodes `bytes` and appends to `out`; unless `last`, a
// lead byte at the very end is left undecoded for the next chunk. Returns the number of bytes
// used. `first_error`, when given and still empty, receives the offset (within `bytes`) of the
// first malformed sequence.
std::size_t cjk_decode_chunk(std::string_view bytes, CjkEncoding encoding, bool last,
                             std::string& out, std::optional<std::size_t>* first_error = nullptr);

// The Standard's encoders: appends the bytes of one code point, or returns false when the
// encoding cannot hold it (nothing is appended then).
bool cjk_encode_char(char32_t cp, CjkEncoding encoding, std::string& out);

}  // namespace kl
