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

std::expected<void, ShellOpenError> GioShellOpen::show_item(const std::string& path) {
  // A bounded wait: a file manager that hangs must not hold the command bridge.
  constexpr int kCallTimeoutMs = 5000;
  ShellOpenError e;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) {
      e.code = error->code;
      e.message = error->message ? error->message : "";
      g_error_free(error);
    }
    return std::unexpected(std::move(e));
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error);
  g_free(uri);
  g_object_unref(file);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  if (error) {
    e.code = error->code;
    e.message = error->message ? error->message : "";
    g_error_free(error);
  }
  return std::unexpected(std::move(e));
}

}  // namespace kl
