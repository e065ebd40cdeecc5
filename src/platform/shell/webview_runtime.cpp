#include "platform/shell/webview_runtime.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/shared_library.hpp"

namespace kl::shell {

namespace fs = std::filesystem;

namespace {

// GDK_BACKEND as GTK reads it: a comma-separated list, "*" for any; unset means any.
bool backend_allowed(std::string_view name) {
  const char* env = std::getenv("GDK_BACKEND");
  if (!env || !*env) return true;
  std::string_view list(env);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (item == "*" || item == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool wayland_available() {
  // The compositor's socket as libwayland-client finds it: WAYLAND_DISPLAY ("wayland-0" when
  // unset), an absolute path or a name in XDG_RUNTIME_DIR.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string path = name && *name ? name : "wayland-0";
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool x11_available() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // libxcb is small and loaded for this check only; it speaks the X protocol's handshake,
  // authorization included, so an answer means GTK can open the same display.
  auto xcb = SharedLibrary::open("libxcb.so.1");
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = xcb->find<Connect>("xcb_connect");
  auto has_error = xcb->find<HasError>("xcb_connection_has_error");
  auto disconnect = xcb->find<Disconnect>("xcb_disconnect");
  bool ok = false;
  if (connect && has_error && disconnect) {
    void* c = connect(nullptr, nullptr);
    ok = c && has_error(c) == 0;
    if (c) disconnect(c);
  }
  xcb->close();
  return ok;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool display_available() {
  return (backend_allowed("wayland") && wayland_available()) ||
         (backend_allowed("x11") && x11_available());
}

bool library_findable(std::string_view soname) {
  const std::string name(soname);
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string_view list(env);
    while (true) {
      size_t sep = list.find_first_of(":;");
      std::string_view dir = list.substr(0, sep);
      if (!dir.empty() && regular_file(fs::path(dir) / name)) return true;
      if (sep == std::string_view::npos) break;
      list.remove_prefix(sep + 1);
    }
  }
  // The loader's cache holds, for every library it knows, the full path as a string; a path
  // ending in "/<soname>" that still exists is what the loader would map.
  if (std::ifstream cache("/etc/ld.so.cache", std::ios::binary); cache) {
    const std::string bytes((std::istreambuf_iterator<char>(cache)), std::istreambuf_iterator<char>());
    const std::string tail = "/" + name;
    for (size_t at = bytes.find(tail); at != std::string::npos; at = bytes.find(tail, at + 1)) {
      const size_t end = at + tail.size();
      if (end >= bytes.size() || bytes[end] != '\0') continue;
      const size_t begin = bytes.rfind('\0', at);
      const std::string path = bytes.substr(begin == std::string::npos ? 0 : begin + 1,
                                            end - (begin == std::string::npos ? 0 : begin + 1));
      if (!path.empty() && path.front() == '/' && regular_file(path)) return true;
    }
  }
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64",
                          "/lib", "/usr/lib"}) {
    if (regular_file(fs::path(dir) / name)) return true;
  }
  return false;
}

bool runtime_present(const fs::path& module) {
  return regular_file(module) && library_findable(kWebKitLibrary) && display_available();
}

std::optional<std::string> web_extension_problem(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::string("the file is missing");
  auto lib = SharedLibrary::open(file.string());
  if (!lib) return lib.error().detail_or("the loader refused it without a reason");
  // Left open: closing it could unload WebKit with it in a process that had not loaded WebKit
  // yet, and GLib's types do not survive that. In the windows' process it costs one mapping.
  const bool entry = lib->address("webkit_web_extension_initialize") ||
                     lib->address("webkit_web_extension_initialize_with_user_data");
  if (!entry) return std::string("it has no webkit_web_extension_initialize");
  return std::nullopt;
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

namespace {

// A modal GTK message box through a GTK loaded for it alone (the program links no GTK, and
// the desktop module may be the very thing that is missing). False when GTK is not there or
// cannot open the display. The values are GTK 3's stable enumerations.
bool gtk_message_box(const std::string& caption, const std::string& text) {
  auto gtk = SharedLibrary::open("libgtk-3.so.0");
  if (!gtk) return false;
  using InitCheck = int (*)(int*, char***);
  using MessageNew = void* (*)(void*, int, int, int, const char*, ...);
  using SetTitle = void (*)(void*, const char*);
  using AddButton = void* (*)(void*, const char*, int);
  using Run = int (*)(void*);
  using Destroy = void (*)(void*);
  auto init = gtk->find<InitCheck>("gtk_init_check");
  auto message_new = gtk->find<MessageNew>("gtk_message_dialog_new");
  auto set_title = gtk->find<SetTitle>("gtk_window_set_title");
  auto add_button = gtk->find<AddButton>("gtk_dialog_add_button");
  auto run = gtk->find<Run>("gtk_dialog_run");
  auto destroy = gtk->find<Destroy>("gtk_widget_destroy");
  if (!init || !message_new || !set_title || !add_button || !run || !destroy || !init(nullptr, nullptr))
    return false;  // GTK stays loaded: it may have set up part of itself
  constexpr int kModal = 1, kMessageError = 3, kButtonsNone = 0, kResponseOk = -5;
  void* d = message_new(nullptr, kModal, kMessageError, kButtonsNone, "%s", text.c_str());
  set_title(d, caption.c_str());
  add_button(d, "确定", kResponseOk);
  run(d);
  destroy(d);
  return true;
}

}  // namespace

void show_runtime_missing_dialog() {
  const std::string caption(kRuntimeMissingCaption);
  if (display_available() && gtk_message_box(caption, runtime_missing_text())) return;
  std::fprintf(stderr, "%s\n%s\n", caption.c_str(), runtime_missing_text().c_str());
  std::fflush(stderr);
}

}  // namespace kl::shell
