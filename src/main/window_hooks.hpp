// The setup hook of the main window and the handler of every window's events. Both run on
// the event-loop thread; each lock of the state is held only for its own step and released
// before any window operation or event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include "platform/shell/geometry.hpp"

namespace kl {

class AppState;

// The window operations the hooks need; the desktop shell implements them, tests record them.
class ShellWindows {
 public:
  virtual ~ShellWindows() = default;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual void show(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  virtual void apply_theme(const std::string& label, bool dark) = 0;
  virtual bool system_prefers_dark() const = 0;
  virtual void restore_geometry(const std::string& label, const shell::WindowState& state) = 0;
  // To every page; failures are the implementation's to drop.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Ends the event loop with `code`, as a task on the loop.
  virtual void exit(int code) = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

inline constexpr std::string_view kSetupLockPoisoned = "设置锁损坏";

// "popout-" followed by anything (the bare prefix counts too).
bool is_popout_label(std::string_view label);

// Gives "main" its saved theme, shows it and restores its saved position and size (kept on
// a monitor). Nothing to do without a "main" window. Fails with "设置锁损坏" when the
// settings store is poisoned; nothing is applied then.
std::expected<void, std::string> setup_main_window(AppState& state, ShellWindows& windows);

// Close request: starts the close watch for the window. Destroyed: the snap bar goes with
// "main", a pop-out's payload goes with it, the window's links are removed and announced with
// "sm://link-removed", and the loop ends with 0 when no window but the snap bar is left.
void on_window_event(AppState& state, ShellWindows& windows, const std::string& label,
                     WindowEventKind kind);

}  // namespace kl
