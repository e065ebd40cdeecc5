// The web-view runtime check. On this platform the runtime is WebKitGTK: it is "available"
// when the library is there (the program links it, so the dynamic loader already refused to
// start without it; its version is asked at run time) and a display can be opened, since no
// view can exist without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kl::shell {

struct WebViewRuntimeInfo {
  std::optional<std::string> version;  // e.g. "2.50.4"; never empty when present
  bool available = false;              // a version and a usable display
};

// The WebKitGTK version the process runs with, as major.minor.micro.
std::string webkit_runtime_version();

// Opens the default display for GTK when it is not open yet (gtk_init_check without
// arguments, so the command line is left alone). True when a display is open afterwards.
bool open_display();

// Version plus display. At start-up this is the first thing that touches the desktop.
WebViewRuntimeInfo check_webview_runtime();

// The texts of the missing-runtime message.
inline constexpr std::string_view kRuntimeMissingCaption = "Kestrolane —— 缺少 WebKitGTK 运行时";
std::string runtime_missing_text();

// Shows the message when GTK can put a window on a display (a modal message box, returning
// when the user dismisses it); otherwise writes the caption and the text to standard error.
void show_runtime_missing_dialog();

}  // namespace kl::shell
