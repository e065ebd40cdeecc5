// The fixed description of the program the shell is started with: identity, the main
// window's options, the content-security policy. Nothing here is read from disk.
#pragma once

#include <string>
#include <string_view>

#include "base/app_version.hpp"
#include "platform/window_host.hpp"

namespace kl::shell {

inline constexpr std::string_view kProductName = "Kestrolane";
// One version for the whole program: the shell reports the one the updater compares with.
inline std::string_view version() {
  return kl::app_version();
}
inline constexpr std::string_view kIdentifier = "com.kestrolane.app";
inline constexpr std::string_view kDescription =
    "Kestrolane - 只读多格式阅读器（Semmick 工作区 + Ostrel 阅读引擎）";
inline constexpr std::string_view kPackageName = "kestrolane";

// The page origin of the embedded pages.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The options a window is built with (platform/window_host.hpp).
using WindowOptions = kl::WindowOptions;


// The stored policy, six directives as the product defines them.
std::string_view stored_content_security_policy();

// The policy the pages are served with on this platform: the stored one with the scheme
// sources of our custom schemes (tl:, smpreview:, asset:) added where the stored policy names
// their http://*.localhost forms, and `media_origin` (the loopback media server, when
// running) added to media-src.
std::string content_security_policy(std::string_view media_origin = {});

}  // namespace kl::shell
