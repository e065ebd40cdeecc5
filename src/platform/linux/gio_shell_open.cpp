/*
 * Hands files and URIs to the desktop through GLib functions reached by a table loaded on demand.
 * The public methods test glib_api() first, since glib() dereferences that table unchecked. GFile
 * turns paths into URIs; opening then goes through launch(), while showing an item is a blocking
 * D-Bus call. A failure returns the GError's code and text.
 */
#include "platform/linux/gio_shell_open.hpp"

#include "platform/linux/glib_library.hpp"

namespace kl {

namespace {

// GIO is loaded on the first hand-over; when it cannot be, the error names what failed.
std::expected<void, ShellOpenError> unavailable() {
  ShellOpenError e;
  e.message = glib_api().error();
  return std::unexpected(std::move(e));
}

std::expected<void, ShellOpenError> launch(const char* uri) {
  GError* error = nullptr;
  if (glib().g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  ShellOpenError e;
  // Without a GError the failure is still returned, with a default ShellOpenError.
  if (error) {
    e.code = error->code;
    e.message = error->message ? error->message : "";
    glib().g_error_free(error);
  }
  return std::unexpected(std::move(e));
}

}  // namespace

std::expected<void, ShellOpenError> GioShellOpen::open_path(const std::string& path) {
  if (!glib_api()) return unavailable();
  // Building the GFile does no I/O, so a path that does not exist gets this far and fails, if at
  // all, in the launch.
  GFile* file = glib().g_file_new_for_path(path.c_str());
  char* uri = glib().g_file_get_uri(file);
  auto result = launch(uri);
  glib().g_free(uri);
  glib().g_object_unref(file);
  return result;
}

std::expected<void, ShellOpenError> GioShellOpen::open_uri(const std::string& uri) {
  if (!glib_api()) return unavailable();
  return launch(uri.c_str());
}

std::expected<void, ShellOpenError> GioShellOpen::show_item(const std::string& path) {
  if (!glib_api()) return unavailable();
  // A bounded wait: a file manager that hangs must not hold the command bridge.
  constexpr int kCallTimeoutMs = 5000;
  ShellOpenError e;
  GError* error = nullptr;
  GDBusConnection* bus = glib().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) {
      e.code = error->code;
      e.message = error->message ? error->message : "";
      glib().g_error_free(error);
    }
    return std::unexpected(std::move(e));
  }
  GFile* file = glib().g_file_new_for_path(path.c_str());
  char* uri = glib().g_file_get_uri(file);
  // The ^as part of the format below reads the array up to its null entry.
  const char* uris[] = {uri, nullptr};
  // The variant from g_variant_new is floating and the call takes it over, so only the reply needs
  // an unref.
  GVariant* reply = glib().g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", glib().g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error);
  glib().g_free(uri);
  glib().g_object_unref(file);
  glib().g_object_unref(bus);
  if (reply) {
    glib().g_variant_unref(reply);
    return {};
  }
  if (error) {
    e.code = error->code;
    e.message = error->message ? error->message : "";
    glib().g_error_free(error);
  }
  return std::unexpected(std::move(e));
}

}  // namespace kl
