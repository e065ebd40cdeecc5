// Finding and loading the desktop module (lib/libkl_desktop.so beside the program).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "main/desktop_host.hpp"

namespace kl {

inline constexpr const char* kDesktopModuleFile = "libkl_desktop.so";

// <program folder>/lib/libkl_desktop.so; none when the program's own path cannot be told.
std::optional<std::filesystem::path> desktop_module_path();

struct DesktopModule {
  void* handle = nullptr;  // kept for the life of the process
  DesktopEntry entry = nullptr;
  DesktopAskCloseEntry ask_close = nullptr;
  std::optional<std::string> webkit_version;  // "major.minor.micro" of the loaded WebKitGTK
};

// dlopen (everything bound at once) and the entry looked up. The error is the loader's text.
std::expected<DesktopModule, std::string> load_desktop_module(const std::filesystem::path& file);

// The load started on a thread of its own, so the loader maps GTK and WebKitGTK while the
// start-up steps run; take() waits for it.
class DesktopModuleLoad {
 public:
  explicit DesktopModuleLoad(std::filesystem::path file);
  ~DesktopModuleLoad();
  DesktopModuleLoad(const DesktopModuleLoad&) = delete;
  DesktopModuleLoad& operator=(const DesktopModuleLoad&) = delete;
  std::expected<DesktopModule, std::string> take();

 private:
  std::filesystem::path file_;
  std::optional<std::expected<DesktopModule, std::string>> result_;
  std::thread thread_;
};

}  // namespace kl
