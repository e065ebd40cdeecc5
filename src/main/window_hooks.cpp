#include "main/window_hooks.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "platform/shell/desktop_theme.hpp"

namespace kl {

bool is_popout_label(std::string_view label) { return label.starts_with("popout-"); }

std::expected<void, std::string> setup_main_window(AppState& state, ShellWindows& windows) {
  const std::string main = "main";
  if (!windows.has_window(main)) return {};
  auto saved = state.settings_store.with([](SettingsStore& s) {
    return std::pair{s.settings.theme, s.settings.window};
  });
  if (!saved) return std::unexpected(std::string(kSetupLockPoisoned));
  const auto& [theme, window] = *saved;

  windows.apply_theme(main, shell::theme_is_dark(theme, windows.system_prefers_dark()));
  windows.show(main);
  // GTK follows the monitor's scale by itself: there is no DPI to refresh by hand here.
  shell::WindowState geometry;
  geometry.x = window.x;
  geometry.y = window.y;
  geometry.width = window.width;
  geometry.height = window.height;
  geometry.maximized = window.maximized;
  windows.restore_geometry(main, geometry);
  return {};
}

namespace {

void on_close_requested(AppState& state, const std::string& label) {
  auto watch = state.shutdown.lock();
  if (!watch) return;  // poisoned: no watch for this close; the close itself goes on
  **watch = ShutdownWatch{label, std::chrono::steady_clock::now(), std::nullopt};
  // The watchdog that asks the user when the page stops answering is started here once the
  // close protocol's commands exist; until then the watch is only recorded.
}

void on_destroyed(AppState& state, ShellWindows& windows, const std::string& label) {
  if (label == "main") {
    if (windows.has_window("snapbar")) windows.destroy("snapbar");
  } else if (is_popout_label(label)) {
    // The payload is released after the lock.
    auto removed = state.popouts.with([&](auto& payloads) {
      auto node = payloads.extract(label);
      return node.empty() ? std::optional<nlohmann::json>() : std::optional(std::move(node.mapped()));
    });
  }

  auto ids = state.links.with([&](std::vector<WindowLink>& links) {
    std::vector<std::string> gone;
    std::erase_if(links, [&](const WindowLink& l) {
      if (l.sourceLabel != label && l.targetLabel != label) return false;
      gone.push_back(l.id);
      return true;
    });
    return gone;
  });
  if (ids) {
    for (const auto& id : *ids) windows.emit("sm://link-removed", nlohmann::json{{"id", id}}.dump());
  }

  for (const auto& l : windows.labels())
    if (l != label && l != "snapbar") return;
  windows.exit(0);
}

}  // namespace

void on_window_event(AppState& state, ShellWindows& windows, const std::string& label,
                     WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested: return on_close_requested(state, label);
    case WindowEventKind::Destroyed: return on_destroyed(state, windows, label);
  }
}

}  // namespace kl
