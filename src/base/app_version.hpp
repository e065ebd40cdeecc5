// The program's own version: app_info reports it, the update check compares with it, and a
// started version confirms itself to the update helper under it.
#pragma once

#include <string_view>

namespace kl {

inline constexpr std::string_view kAppVersion = "1.0.0";

}  // namespace kl
