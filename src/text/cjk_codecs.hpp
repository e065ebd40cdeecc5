// The Encoding Standard's Shift_JIS, EUC-KR and Big5 decoders, from the Standard's own index
// tables (src/text/cjk_index.inc, made by tools/gen-cjk-index). ICU's converters of the same
// names map a number of sequences differently (the JIS X 0208 extensions, HKSCS in Big5, byte
// 0x80, the recovery after a bad trail byte), so the reader decodes these three here.
#pragma once

#include <string>
#include <string_view>

namespace kl {

enum class CjkEncoding { ShiftJis, EucKr, Big5 };

// Decodes the whole of `bytes` (no byte-order-mark handling) and appends the UTF-8 text to
// `out`. Malformed input becomes U+FFFD with the Standard's recovery (an ASCII byte after a lead
// byte is decoded again on its own). Returns whether nothing was replaced.
bool cjk_decode_append(std::string_view bytes, CjkEncoding encoding, std::string& out);

}  // namespace kl
