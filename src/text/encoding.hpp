// The six text encodings of the workspace and the pure services over them: byte-order marks,
// detection, lossy and strict decoding, encoding for saving, and the binary sniff.
//
// Byte buffers are std::string (bytes, not necessarily UTF-8) so that a valid UTF-8 buffer can
// become the text without a copy. Every function is pure and may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "models/text_enums.hpp"  // TextEncoding and its tags
#include "text/cjk_codecs.hpp"

namespace kl {

// The human-readable name used in messages: "UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 BE",
// "GBK", "ANSI", "Shift_JIS", "EUC-KR", "Big5", "Windows-1252".
std::string_view encoding_label(TextEncoding enc);

// The codec of the three CJK legacy tags; none for the others.
std::optional<CjkEncoding> cjk_of(TextEncoding enc);

struct BomMatch {
  TextEncoding encoding = TextEncoding::Utf8Bom;
  std::size_t length = 0;  // 3 for UTF-8, 2 for the UTF-16 marks
  bool operator==(const BomMatch&) const = default;
};

// EF BB BF -> utf8bom/3, FF FE -> utf16le/2, FE FF -> utf16be/2, else none. UTF-32 marks are
// not recognised (FF FE 00 00 is utf16le).
std::optional<BomMatch> sniff_bom(std::string_view bytes);

struct EncodingGuess {
  TextEncoding encoding = TextEncoding::Utf8;
  float confidence = 1.0f;
  bool certain = true;  // settled without the detector's guess
  bool operator==(const EncodingGuess&) const = default;
};

// Chooses the encoding of a sample: empty -> utf8 certain; a mark -> its encoding certain;
// UTF-16 without a mark (its zero bytes at one parity, every unit text) -> utf16le/be 0.6;
// all bytes below 0x80 -> utf8 certain; otherwise the detector's guess (never certain):
// gb18030/GBK -> gbk 0.6, UTF-16LE/BE -> utf16le/be 0.6, anything else -> utf8 0.6 when the
// whole sample is valid UTF-8; else windows-1252 or ISO-8859-15 -> windows1252 0.6 when most of
// its non-ASCII bytes stand alone and it holds no zero byte; Shift_JIS/EUC-KR/Big5 guesses -> their tag 0.6 when that encoding decodes
// the whole sample without a replacement; else gbk 0.75. Never yields ansi.
EncodingGuess detect_text_encoding(std::string_view sample);

struct DecodedText {
  std::string text;      // UTF-8
  bool lossless = true;  // no byte sequence had to be replaced by U+FFFD
  bool operator==(const DecodedText&) const = default;
};

// Lossy decode; never fails. Takes the buffer: valid UTF-8 tagged utf8 becomes the text
// without a copy (a UTF-8 mark is then kept as U+FEFF). utf8bom/utf16le/utf16be drop their
// own leading mark when present; gbk and ansi go through the gb18030 decoder with no mark
// handling.
DecodedText decode_text(std::string bytes, TextEncoding enc);

struct StrictDecodeError {
  std::string
      message;  // "不是合法的 UTF-8 字节序列（第 {} 个字节起）", "含非法的 GBK 字节序列", ...
  std::uint64_t byte_offset = 0;  // utf8/utf8bom: first invalid byte after a stripped mark; else 0
  bool operator==(const StrictDecodeError&) const = default;
};

// The same mark removal and decoders as decode_text, failing on the first malformed input.
std::expected<std::string, StrictDecodeError> decode_strict(std::string_view bytes,
                                                            TextEncoding enc);

struct Unencodable {
  std::uint64_t line = 1;         // 1 + line breaks (LF, CR LF, lone CR) before the character
  std::uint64_t column = 1;       // 1 + characters since the last line break
  std::uint64_t byte_offset = 0;  // of the character's first occurrence in the UTF-8 text
  char32_t character = 0;
  bool operator==(const Unencodable&) const = default;
};

// Text (UTF-8; ill-formed bytes are taken as U+FFFD) to bytes for saving. utf8bom and the
// UTF-16 tags write their mark first. gbk and ansi use the GBK encoder and fail on the first
// character GBK cannot hold, producing no output; shiftjis, euckr, big5 and windows1252
// likewise with their own encoders.
std::expected<std::string, Unencodable> encode_text(std::string_view text, TextEncoding enc);

// encode_text's bytes handed to `write` a piece at a time, for writing a long text without a
// whole encoded copy: pieces of about `piece_bytes` of text, cut between whole characters and
// never inside a CR LF. With `eol`, every line break (CR LF, a lone CR, a lone LF) is written as
// that kind, as convert_line_endings does. The mark goes before the first piece (alone for an
// empty text). The first character the encoding cannot hold stops it with its place in `text`
// (the pieces before it were handed over already); a `write` that answers false stops it with
// false. True when every piece was written.
std::expected<bool, Unencodable> encode_text_in_pieces(std::string_view text, TextEncoding enc,
                                                       std::optional<LineEnding> eol, std::size_t piece_bytes,
                                                       const std::function<bool(std::string_view)>& write);

// UTF-16 tags -> false; otherwise whether a zero byte occurs in the first 8,192 bytes.
bool looks_binary(std::string_view bytes, TextEncoding enc);

}  // namespace kl
