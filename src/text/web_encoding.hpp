// Encodings by their Encoding Standard names, for the reader's loaders (text, CSV, HTML):
// label lookup, detection fed to the detector as named guesses, and decoding with any of them.
// UTF-8, UTF-16, gb18030/GBK, Shift_JIS, EUC-KR and Big5 use this library's own codecs; the other
// legacy encodings go through ICU converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kl {

// The encoding's canonical name for a label ("latin1" -> "windows-1252", "GB2312" -> "GBK",
// "utf8" -> "UTF-8"), ASCII case and surrounding ASCII white space ignored; none when the
// label names no encoding of the Encoding Standard.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The detector's guess for a complete sample (no domain hint, UTF-8 allowed), as a canonical
// name. An empty or pure-ASCII sample gives "windows-1252" (no evidence of anything else); a
// sample the detector cannot place gives "UTF-8" when it is valid UTF-8, else "windows-1252".
// UTF-16 without a byte-order mark is never guessed here: see detect_web_encoding.
std::string guess_web_encoding(std::string_view sample);

// UTF-16 without a byte-order mark, told by where the zero bytes of its ASCII sit: "UTF-16LE",
// "UTF-16BE" or none.
std::optional<std::string_view> guess_utf16_without_mark(std::string_view sample);

// UTF-16 text without a byte-order mark as the loaders accept it: guess_utf16_without_mark, and
// when every byte is below 0x80 only with a zero in at least three units of four on one side
// (English in UTF-16), since a stray zero among ASCII bytes is a binary file, not text.
std::optional<std::string_view> utf16_text_without_mark(std::string_view sample);

// The encoding of a sample that starts without a byte-order mark, as a canonical name: UTF-16
// by utf16_text_without_mark, else guess_web_encoding. The one detector behind the workspace
// (detect_text_encoding) and the reader's text loader, so a file reads the same in both.
std::string detect_web_encoding(std::string_view sample);

struct WebDecoded {
  std::string text;  // UTF-8
  bool lossless = true;
};

// Decodes with the named encoding (a canonical name from above), no byte-order-mark handling.
// Malformed input becomes U+FFFD. "replacement" yields one U+FFFD for non-empty input; an
// unknown name decodes as UTF-8.
WebDecoded decode_web(std::string_view bytes, std::string_view encoding);

// The Standard's decode: a leading EF BB BF, FF FE or FE FF selects UTF-8, UTF-16LE or UTF-16BE
// in place of `encoding` and is removed. `used` receives the encoding that decoded.
WebDecoded decode_web_bom(std::string_view bytes, std::string_view encoding,
                          std::string* used = nullptr);

// The Encoding Standard's windows-1252 (also what it decodes for ISO-8859-1 and ASCII labels):
// every byte maps to one character, so decoding never replaces anything. Appends to out.
void windows1252_decode_append(std::string_view bytes, std::string& out);
// Appends the byte of `cp` and answers true, or false when windows-1252 has no byte for it.
bool windows1252_encode_char(char32_t cp, std::string& out);

// The bytes' UTF-16 decode (no mark handling): unpaired surrogates and an odd final byte
// become U+FFFD. Appends to out and returns whether nothing was replaced.
bool utf16_decode_append(std::string_view bytes, bool big_endian, std::string& out);

}  // namespace kl
