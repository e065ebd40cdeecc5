/*
 * Themes, shows and places the main window at start-up and when it is built again after a close.
 * Both paths end in show_and_place with a copy of the saved geometry. They part on a poisoned
 * settings lock: the start-up reports it, while a rebuild goes on with a default WindowState.
 */
#include "commands/window/main_window.hpp"

#include "commands/window/snap_bar.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/log.hpp"
#include "platform/shell/desktop_theme.hpp"
#include "platform/window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {

void apply_window_theme(AppState& state, WindowHost& host, const std::string& label) {
  const std::string theme = state.settings_store.with_or(
      std::string("light"), [](SettingsStore& s) { return s.settings.theme; });
  // The desktop is asked only when the setting defers to it.
  const bool system_dark = theme == "system" && host.system_prefers_dark();
  host.set_theme(label, shell::theme_is_dark(theme, system_dark));
}

namespace {

// The theme is set before the show, so the window does not come up in the other colours first. The
// DPI is refreshed before the saved geometry goes on.
void show_and_place(AppState& state, WindowHost& host, const std::string& label,
                    const WindowState& saved) {
  apply_window_theme(state, host, label);
  host.show(label);
  refresh_window_dpi(host, label);
  restore_window_geometry(host, label, saved);
}

}  // namespace

void reopen_main_window(AppState& state, WindowHost& host, const std::vector<std::string>& files) {
  const std::string main(kMainLabel);
  if (host.has_window(main)) return;
  (void)state.launch_files.with([&](std::vector<std::string>& v) { v = files; });
  // A copy, so the store's lock is released before show_and_place takes it again to read the
  // theme.
  WindowState saved = state.settings_store.with_or(WindowState{}, [](SettingsStore& s) {
    return s.settings.window;
  });
  if (auto built = host.create_window(main_window_options()); !built) {
    log_diag("重新打开主窗口失败：{}", built.error());
    return;
  }
  show_and_place(state, host, main, saved);
  host.focus(main);
}

void on_second_instance(AppState& state, WindowHost& host, const std::vector<std::string>& files) {
  const std::string main(kMainLabel);
  if (!host.has_window(main)) {
    reopen_main_window(state, host, files);
    return;
  }
  bring_window_to_front(host, main);
  if (!files.empty()) emit_open_files(host, files);
}

std::expected<void, std::string> setup_main_window(AppState& state, WindowHost& host) {
  const std::string main(kMainLabel);
  // No configured "main" counts as success: there is nothing to set up.
  if (!host.has_window(main)) return {};
  auto saved = state.settings_store.with([](SettingsStore& s) { return s.settings.window; });
  if (!saved) return std::unexpected(std::string(kSetupLockPoisoned));
  show_and_place(state, host, main, *saved);
  return {};
}

}  // namespace kl
