// The fixed description of the program the shell is started with: identity, the main
// window's options, the content-security policy. Nothing here is read from disk.
#pragma once

#include <string>
#include <string_view>

namespace kl::shell {

inline constexpr std::string_view kProductName = "Kestrolane";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.kestrolane.app";
inline constexpr std::string_view kDescription =
    "Kestrolane - 只读多格式阅读器（Semmick 工作区 + Ostrel 阅读引擎）";
inline constexpr std::string_view kPackageName = "kestrolane";

// The page origin of the embedded pages.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

struct WindowOptions {
  std::string label;
  std::string page;  // key below the page origin, e.g. "index.html"
  std::string title;
  int width = 1100, height = 720;          // logical pixels
  int min_width = 213, min_height = 300;   // logical pixels
  bool visible = false;                    // shown by the setup hook
  bool centered = true;
  bool decorated = true;
  bool resizable = true;
};

WindowOptions main_window_options();

// The stored policy, six directives as the product defines them.
std::string_view stored_content_security_policy();

// The policy the pages are served with on this platform: the stored one with the scheme
// sources of our custom schemes (tl:, smpreview:, asset:) added where the stored policy names
// their http://*.localhost forms, and `media_origin` (the loopback media server, when
// running) added to media-src.
std::string content_security_policy(std::string_view media_origin = {});

}  // namespace kl::shell
