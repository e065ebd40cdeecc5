// A window host without a display: windows are records the test sets up and reads back,
// monitors a list, events and operations are recorded in order. Tasks queued to the "main
// thread" run at once on the caller's thread unless the test holds them (hold_tasks).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_host.hpp"

namespace kl {

class FakeWindowHost final : public WindowHost {
 public:
  struct Window {
    std::string title;
    WindowOptions options;
    WindowPoint position;      // outer, physical
    WindowSize outer{1100, 750};
    WindowSize inner{1100, 720};
    std::optional<ScreenRect> normal;  // while minimised: where it was
    double scale = 1.0;
    bool minimized = false, maximized = false, visible = false, on_top = false, focused = false;
    std::optional<bool> dark;
    bool title_unreadable = false;
    std::optional<ScreenRect> region;
    int drop_targets = 0;  // installations of a drop target
  };
  struct Event {
    std::string target;  // "*" for every window
    std::string name;
    std::string payload;
  };

  // Test set-up.
  Window& add(const std::string& label, Window w);
  Window& add(const std::string& label);
  Window* find(const std::string& label);
  std::vector<MonitorInfo> monitor_list;  // the first primary one is the primary
  bool system_dark = false;
  std::optional<std::string> fail_create, fail_move, fail_resize, fail_on_top;
  // Queued tasks wait in `tasks` until run_tasks().
  bool hold_tasks = false;
  void run_tasks();

  // What happened.
  std::vector<std::string> log;  // "show main", "move main 10,20", ...
  std::vector<Event> events() const;
  std::optional<int> exit_code() const;

  bool has_window(const std::string& label) const override;
  std::vector<WindowSummary> windows() const override;
  std::optional<std::string> title(const std::string& label) const override;
  WindowResult create_window(const WindowOptions& options) override;
  void show(const std::string& label) override;
  void destroy(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void minimize(const std::string& label) override;
  void maximize(const std::string& label) override;
  void focus(const std::string& label) override;
  void raise(const std::string& label) override;
  WindowResult set_always_on_top(const std::string& label, bool on) override;
  void set_theme(const std::string& label, bool dark) override;
  void set_visible_region(const std::string& label, std::optional<ScreenRect> region) override;
  int install_drop_target(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) const override;
  std::optional<bool> is_minimized(const std::string& label) const override;
  std::optional<bool> is_maximized(const std::string& label) const override;
  std::optional<WindowPoint> outer_position(const std::string& label) const override;
  std::optional<WindowSize> outer_size(const std::string& label) const override;
  std::optional<WindowSize> inner_size(const std::string& label) const override;
  std::optional<ScreenRect> normal_rect(const std::string& label) const override;
  WindowResult set_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  WindowResult set_inner_size(const std::string& label, double width, double height,
                              bool logical) override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) const override;
  bool system_prefers_dark() const override { return system_dark; }
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> fn) override;
  void exit(int code) override;
  bool exit_started() const override;

  // Set when a destroy happens: the test's stand-in for the shell's window-event handler.
  std::function<void(const std::string& label)> on_destroyed;

 private:
  const Window* get(const std::string& label) const;
  mutable std::recursive_mutex mu_;
  std::map<std::string, Window> windows_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
};

}  // namespace kl
