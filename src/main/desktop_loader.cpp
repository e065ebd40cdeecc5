#include "main/desktop_loader.hpp"

#include <fmt/format.h>

#include "base/exe_path.hpp"
#include "base/shared_library.hpp"

namespace kl {

std::optional<std::filesystem::path> desktop_module_path() {
  auto exe = current_exe_path();
  if (!exe) return std::nullopt;
  return exe->parent_path() / "lib" / kDesktopModuleFile;
}

std::expected<DesktopModule, std::string> load_desktop_module(const std::filesystem::path& file) {
  // RTLD_NOW: a missing symbol anywhere in GTK's or WebKitGTK's tree fails here, not later
  // in the middle of a window. RTLD_LOCAL: nothing of it joins the program's global scope.
  auto lib = SharedLibrary::open(file.string());
  if (!lib) return std::unexpected(lib.error().detail_or("dlopen failed"));
  DesktopModule m;
  m.handle = lib->handle();
  m.entry = lib->find<DesktopEntry>(kKlDesktopEntry);
  if (!m.entry) return std::unexpected(fmt::format("{}: no {}", file.string(), kKlDesktopEntry));
  m.ask_close = lib->find<DesktopAskCloseEntry>(kKlDesktopAskCloseEntry);
  // The version of the WebKitGTK the module brought in (found through the module's tree).
  using Version = unsigned (*)();
  auto major = lib->find<Version>("webkit_get_major_version");
  auto minor = lib->find<Version>("webkit_get_minor_version");
  auto micro = lib->find<Version>("webkit_get_micro_version");
  if (major && minor && micro && major() > 0) m.webkit_version = fmt::format("{}.{}.{}", major(), minor(), micro());
  return m;
}

DesktopModuleLoad::DesktopModuleLoad(std::filesystem::path file) : file_(std::move(file)) {
  try {
    thread_ = std::thread([this] { result_ = load_desktop_module(file_); });
  } catch (const std::system_error&) {
    // No thread: take() loads in place.
  }
}

DesktopModuleLoad::~DesktopModuleLoad() {
  if (thread_.joinable()) thread_.join();
}

std::expected<DesktopModule, std::string> DesktopModuleLoad::take() {
  if (thread_.joinable()) thread_.join();
  if (!result_) result_ = load_desktop_module(file_);
  return std::move(*result_);
}

}  // namespace kl
