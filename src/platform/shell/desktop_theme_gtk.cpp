// The desktop's dark preference (part of the desktop module): the settings portal's
// org.freedesktop.appearance color-scheme, then GNOME's color-scheme setting, then what GTK
// itself was told (its prefer-dark setting or a "-dark" theme name).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "platform/shell/desktop_theme.hpp"

namespace kl::shell {

namespace {

// 1 = prefer dark, 2 = prefer light, 0 = no preference; none without a portal.
std::optional<unsigned> portal_color_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  // The answer is (v) holding a variant holding the uint32 (older portals add one level).
  std::optional<unsigned> out;
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

// GNOME's org.gnome.desktop.interface color-scheme, when that schema is installed.
std::optional<bool> gsettings_prefers_dark() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> out;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* s = g_settings_new("org.gnome.desktop.interface");
    gchar* scheme = g_settings_get_string(s, "color-scheme");
    const std::string value = scheme ? scheme : "";
    g_free(scheme);
    g_object_unref(s);
    if (value == "prefer-dark") out = true;
    else if (value == "prefer-light") out = false;
  }
  g_settings_schema_unref(schema);
  return out;
}

bool gtk_prefers_dark() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  if (const char* env = g_getenv("GTK_THEME")) theme = env;
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

}  // namespace

bool system_prefers_dark() {
  if (auto scheme = portal_color_scheme(); scheme && *scheme != 0) return *scheme == 1;
  if (auto dark = gsettings_prefers_dark()) return *dark;
  return gtk_prefers_dark();
}

}  // namespace kl::shell
