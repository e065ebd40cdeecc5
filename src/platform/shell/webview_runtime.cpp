#include "platform/shell/webview_runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/shell/dialogs.hpp"

namespace kl::shell {

std::string webkit_runtime_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

bool open_display() {
  if (gdk_display_get_default() != nullptr) return true;
  // No arguments: GTK's own switches are not taken from the command line, whose arguments
  // are the launch files' business.
  return gtk_init_check(nullptr, nullptr) && gdk_display_get_default() != nullptr;
}

WebViewRuntimeInfo check_webview_runtime() {
  WebViewRuntimeInfo info;
  std::string v = webkit_runtime_version();
  if (webkit_get_major_version() > 0 && !v.empty()) info.version = std::move(v);
  info.available = info.version.has_value() && open_display();
  return info;
}

std::string runtime_missing_text() {
  return "未能检测到可用的 WebKitGTK 运行时，Kestrolane 无法启动。\n"
         "\n"
         "WebKitGTK 是界面渲染组件，需要图形桌面（X11 或 Wayland）才能显示窗口；"
         "请确认 DISPLAY 或 WAYLAND_DISPLAY 已设置。\n"
         "如果确实缺失，请从系统软件源安装官方运行时（软件包 libwebkit2gtk-4.1-0）：\n"
         "\n"
         "sudo apt install libwebkit2gtk-4.1-0\n"
         "\n"
         "安装完成后重新启动 Kestrolane即可。\n"
         "\n"
         "注：Kestrolane 不会自动联网下载，以上命令需你手动在终端中运行。";
}

void show_runtime_missing_dialog() {
  if (gdk_display_get_default() != nullptr || gtk_init_check(nullptr, nullptr)) {
    Dialogs dialogs(false);
    dialogs.message_blocking(nullptr, std::string(kRuntimeMissingCaption), runtime_missing_text(),
                             MessageKind::Error, MessageButtons::Ok);
    return;
  }
  std::fprintf(stderr, "%.*s\n%s\n", static_cast<int>(kRuntimeMissingCaption.size()),
               kRuntimeMissingCaption.data(), runtime_missing_text().c_str());
  std::fflush(stderr);
}

}  // namespace kl::shell
