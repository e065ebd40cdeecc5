// Character-level helpers on UTF-8 text for the settings rules: trimming by the Unicode
// White_Space property, counting characters (scalar values) and cutting by characters.
// Inputs are valid UTF-8 (JSON strings always are).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/utf8.hpp"

namespace kl {

bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim_unicode_ws(std::string_view s);

// Number of characters (Unicode scalar values).
std::size_t utf8_char_count(std::string_view s);

// The first n characters (the whole text when it is shorter); never cuts a character.
std::string_view utf8_prefix_chars(std::string_view s, std::size_t n);

}  // namespace kl
