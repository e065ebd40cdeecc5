// What the archive text view needs of text decoding, until the text workspace's codecs,
// line-ending profile and magic-number table are part of this tree: byte-order marks, UTF-8
// and UTF-16, GB18030 through ICU, the line-ending summary, the line count and the file
// signature table. Pure functions over an entry's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/text_enums.hpp"
#include "models/text_records.hpp"

namespace kl {

// A mark decides (EF BB BF utf8bom, FF FE utf16le, FE FF utf16be); then well-formed UTF-8 is
// utf8 and anything else gbk.
TextEncoding detect_entry_encoding(std::string_view bytes);

struct DecodedEntry {
  std::string text;      // UTF-8, U+FFFD for what could not be decoded
  bool lossless = true;  // nothing was replaced
};
// The encoding's own mark is dropped; gbk and ansi decode as GB18030.
DecodedEntry decode_entry(std::string bytes, TextEncoding enc);

// Never for UTF-16; otherwise a zero byte among the first 8,192 bytes.
bool entry_looks_binary(std::string_view bytes, TextEncoding enc);

// The line endings of a text: counts, the dominant one (CRLF wins the ties it is part of, LF
// a tie with CR, LF when there are none), at most 50 of the lines that end otherwise, their
// total, and whether two kinds occur.
EolProfileSummary entry_eol_summary(std::string_view text);
// Line feeds, plus one when bytes follow the last one (or there is none); 0 when empty.
std::uint64_t entry_line_count(std::string_view text);

// The first of the 39 signatures that matches the leading bytes.
std::optional<MagicEntry> entry_magic(std::string_view bytes);

}  // namespace kl
