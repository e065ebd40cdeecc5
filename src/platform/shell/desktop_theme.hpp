// Light or dark windows: the theme setting ("light", "dark", "system") and, for "system",
// what the desktop asks of GTK applications.
#pragma once

#include <string_view>

namespace kl::shell {

// Dark for exactly "dark", or for exactly "system" when the desktop prefers dark; any other
// value (other letter case included) is light.
bool theme_is_dark(std::string_view theme, bool system_dark);

// The desktop's preference: the settings portal's org.freedesktop.appearance color-scheme,
// then GNOME's color-scheme setting, then GTK's own (its prefer-dark setting, or a theme whose
// name ends in "-dark" or ":dark", the form GTK_THEME uses). Anything that cannot be read
// counts as light. Main thread, after the display is open.
bool system_prefers_dark();

}  // namespace kl::shell
