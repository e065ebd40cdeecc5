/*
 * Resolves the theme setting and the desktop's preference to one flag.
 */
#include "platform/shell/desktop_theme.hpp"

namespace kl::shell {

bool theme_is_dark(std::string_view theme, bool system_dark) {
  return theme == "dark" || (theme == "system" && system_dark);
}

}  // namespace kl::shell
