// The key under which per-path records (fidelity, tier cache, line endings) are filed.
// Only ever a map key, never a path to open.
#pragma once

#include <string>
#include <string_view>

namespace kl {

// Linux form: Unicode white space trimmed, runs of "/" collapsed to one, a final "/"
// dropped (except for the root itself). Case is kept: Linux names are case-sensitive.
std::string normalize_path_key(std::string_view path);

// The Windows form, kept as a pure function for files shared with Windows installs:
// "\\?\" and "\\?\UNC\" prefixes removed, "/" and "\" runs become one "\", a final "\"
// dropped beyond 3 bytes, full Unicode lower-casing.
std::string normalize_path_key_windows(std::string_view path);

}  // namespace kl
