#include "platform/linux/gio_shell_open.hpp"

#include <gio/gio.h>

namespace kl {

namespace {

std::expected<void, ShellOpenError> launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  ShellOpenError e;
  if (error) {
    e.code = error->code;
    e.message = error->message ? error->message : "";
    g_error_free(error);
  }
  return std::unexpected(std::move(e));
}

}  // namespace

std::expected<void, ShellOpenError> GioShellOpen::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  auto result = launch(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

std::expected<void, ShellOpenError> GioShellOpen::open_uri(const std::string& uri) {
  return launch(uri.c_str());
}

}  // namespace kl
