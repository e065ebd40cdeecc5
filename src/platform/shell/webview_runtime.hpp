// The web-view runtime check. On this platform the runtime is WebKitGTK, which the program
// does not link: the windows live in the desktop module (lib/libkl_desktop.so beside the
// program), loaded with dlopen once the steps that need no display are done. The check at
// start-up therefore loads nothing heavy: the runtime is "available" when a display can be
// opened and the loader can find both the module and the WebKitGTK library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kl::shell {

// The WebKitGTK library the desktop module is built against.
inline constexpr std::string_view kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

struct WebViewRuntimeInfo {
  std::optional<std::string> version;  // e.g. "2.50.4"; never empty when present
  bool available = false;              // a version and a usable display
};

// True when a display GTK could use answers: the Wayland compositor's socket accepts a
// connection, or an X server accepts one (through libxcb, loaded for the check only).
// GDK_BACKEND, when set, limits the check to the backends it names.
bool display_available();

// True when the dynamic loader would find `soname` (a bare file name) the way it does for a
// program's own dependencies: LD_LIBRARY_PATH, the loader's cache, the system folders.
// Nothing is loaded.
bool library_findable(std::string_view soname);

// The check at start-up: a display, the module file at `module`, and WebKitGTK findable.
bool runtime_present(const std::filesystem::path& module);

// The web-process extension WebKit loads from lib/webext beside the program: the chapter frames
// of the EPUB view hear selections, the context menu, keys and the wheel through it.
inline constexpr std::string_view kFrameEventsExtension = "libkl_frame_events.so";

// Why the web-process extension at `file` would not load, or nothing when it loads: the file is
// missing, the loader refuses it (its reason: a bad file, a missing library or symbol), or it
// lacks WebKit's entry point. The file is opened with dlopen (and stays open, unused); none of
// its functions runs.
std::optional<std::string> web_extension_problem(const std::filesystem::path& file);

// The texts of the missing-runtime message.
inline constexpr std::string_view kRuntimeMissingCaption = "Kestrolane —— 缺少 WebKitGTK 运行时";
std::string runtime_missing_text();

// Shows the message when GTK can put a window on a display (a modal message box, returning
// when the user dismisses it; GTK is loaded for it alone); otherwise writes the caption and
// the text to standard error.
void show_runtime_missing_dialog();

}  // namespace kl::shell
