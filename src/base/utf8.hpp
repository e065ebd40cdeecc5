// UTF-8 well-formedness and lossy decoding, shared by the settings rules, the plug-in files,
// the JSON writer, the web client and the reader's URL parsing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kl {

// Length of the well-formed UTF-8 character starting at s[i] (1 for ASCII), or 0 when the
// bytes there are ill-formed (overlong, surrogate, past U+10FFFF, cut short). i < s.size().
std::size_t utf8_sequence(std::string_view s, std::size_t i);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Bytes as UTF-8 text with every ill-formed sequence replaced by one U+FFFD per maximal
// subpart (the longest prefix that could have begun a well-formed character).
std::string utf8_lossy(std::string_view bytes);

// The bytes without leading and trailing Unicode White_Space characters (as UTF-8); bytes that
// are not a well-formed white-space character, valid UTF-8 or not, are kept.
std::string_view trim_utf8_white_space(std::string_view s);

// Appends the UTF-8 form of a Unicode scalar value (the caller checks that it is one).
void append_utf8(std::string& out, char32_t c);

}  // namespace kl

namespace kl {

// UTF-16 units as UTF-8 text: the NUL units after the last other unit are dropped (earlier ones
// stay as NUL characters); a surrogate without its partner becomes U+FFFD. Never fails.
std::string wide_to_string(std::u16string_view units);

}  // namespace kl
