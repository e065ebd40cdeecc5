// Full Unicode lower-casing of names that come from the file system (bytes that are not
// UTF-8 go through utf8_lossy, base/utf8.hpp, first).
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace kl {

// Full Unicode lower-casing (root locale, so "İ" and a final "Σ" follow Unicode's rules).
// Invalid UTF-8 is lower-cased after replacing the bad sequences with U+FFFD.
std::string unicode_lower(std::string_view s);
// The same appended to `out`; an ASCII text is lower-cased in place there, with no allocation.
void append_unicode_lower(std::string& out, std::string_view s);

}  // namespace kl
