// The desktop's dark preference as GTK reports it (part of the desktop module).
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/shell/desktop_theme.hpp"

namespace kl::shell {

bool system_prefers_dark() {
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

}  // namespace kl::shell
