// Text helpers for names that come from the file system: full Unicode lower-casing and
// conversion of arbitrary bytes to valid UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace kl {

// Full Unicode lower-casing (root locale, so "İ" and a final "Σ" follow Unicode's rules).
// Invalid UTF-8 is lower-cased after replacing the bad sequences with U+FFFD.
std::string unicode_lower(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD (unchanged when already valid).
std::string to_valid_utf8(std::string_view s);

}  // namespace kl
