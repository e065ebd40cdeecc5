// The archive text view's own encoding rules for an entry's bytes: byte-order marks, UTF-8
// and UTF-16, GB18030 through ICU. (Line endings, line count and the file signature table
// come from src/text.)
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

}  // namespace kl
