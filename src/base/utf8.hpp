// UTF-8 well-formedness, shared by the settings rules, the plug-in files and the reader.
#pragma once

#include <string_view>

namespace kl {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace kl
