// The values fixed when the program is built, defined once in src/build_values: the program's
// version (app_info reports it, the window title shows it, the update check compares with it,
// a started version confirms itself to the update helper under it), the origin of the update
// endpoint, and a root certificate trusted besides the system's (none in the program people
// get; the update test variants carry the test root of their build tree).
#pragma once

#include <string_view>

namespace kl {

std::string_view app_version();
// "https://host[:port]", without a trailing slash.
std::string_view build_update_origin();
// PEM text of one extra trusted root, empty for none.
std::string_view build_extra_root_pem();

}  // namespace kl
