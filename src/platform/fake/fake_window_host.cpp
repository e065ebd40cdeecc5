/*
 * Simulates window operations on a map of records keyed by label, guarded by one recursive mutex
 * so that a method holding it can call another that locks it again. Operations change the record
 * and append a line to log, while label-based getters copy one value out and give nullopt for an
 * unknown label. A set fail_ member makes its operation return that error before any state
 * changes. Work passed to run_on_main, and the on_destroyed callback, are called after the method
 * has released the mutex. With hold_tasks set, that work waits in a queue until run_tasks drains
 * it.
 */
#include "platform/fake/fake_window_host.hpp"

#include <algorithm>
#include <cmath>

namespace kl {

// Stores the record directly, replacing one with the same label, and writes nothing to log, so
// set-up does not mix with recorded operations. The returned reference points into a std::map
// node: adding or erasing other labels leaves it valid, erasing this one ends it.
FakeWindowHost::Window& FakeWindowHost::add(const std::string& label, Window w) {
  std::lock_guard lock(mu_);
  return windows_[label] = std::move(w);
}

FakeWindowHost::Window& FakeWindowHost::add(const std::string& label) { return add(label, Window()); }

// The pointer follows the same rule as the reference from add: it lasts until this label is
// erased.
FakeWindowHost::Window* FakeWindowHost::find(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Takes no lock itself. Callers hold mu_ and must finish with the pointer before they release it.
const FakeWindowHost::Window* FakeWindowHost::get(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Drains the queue in the order the tasks were added. A task queued by a running task while
// hold_tasks is on joins the back and still runs in this same call, since the loop ends only on an
// empty queue.
void FakeWindowHost::run_tasks() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      // The task is moved out and popped before it runs, so the queue is already consistent if the
      // task adds to it.
      fn = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so a task may wait for another thread that uses this host.
    fn();
  }
}

std::vector<FakeWindowHost::Event> FakeWindowHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::optional<int> FakeWindowHost::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool FakeWindowHost::has_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  return windows_.contains(label);
}

std::vector<WindowSummary> FakeWindowHost::windows() const {
  std::lock_guard lock(mu_);
  std::vector<WindowSummary> out;
  // A window with an unreadable title is still listed, with an empty title, whereas title()
  // answers nullopt for it.
  for (const auto& [l, w] : windows_) out.push_back({l, w.title_unreadable ? "" : w.title});
  return out;
}

std::optional<std::string> FakeWindowHost::title(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  if (!w || w->title_unreadable) return std::nullopt;
  return w->title;
}

// Checks come first: a forced failure or a label already in use returns an error with no record
// and no log line. Unlike add, it never replaces an existing window.
WindowResult FakeWindowHost::create_window(const WindowOptions& o) {
  std::lock_guard lock(mu_);
  if (fail_create) return std::unexpected(*fail_create);
  if (windows_.contains(o.label)) return std::unexpected("a window labelled " + o.label + " exists");
  Window w;
  w.title = o.title;
  w.options = o;
  w.inner = {static_cast<std::uint32_t>(o.width), static_cast<std::uint32_t>(o.height)};
  // The simulated frame is only a title bar 30 pixels high: a decorated 1100x720 window gets an
  // outer size of 1100x750, an undecorated one has equal inner and outer sizes.
  w.outer = {w.inner.width, w.inner.height + (o.decorated ? 30u : 0u)};
  w.visible = o.visible;
  // primary_monitor locks mu_ again on this thread, which works because the mutex is recursive.
  // Without a primary monitor, or when centring is not asked for, the position keeps its default.
  if (auto p = primary_monitor(); p && o.centered) {
    auto [x, y] = onscreen_position(p->area, w.outer.width, w.outer.height);
    w.position = {x, y};
  }
  windows_[o.label] = w;
  log.push_back("create " + o.label);
  return {};
}

// The log line is written even for an unknown label, so log shows what was asked for, not what
// took effect. The other void operations on a window do the same.
void FakeWindowHost::show(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
  log.push_back("show " + label);
}

void FakeWindowHost::destroy(const std::string& label) {
  bool had = false;
  {
    std::lock_guard lock(mu_);
    // had remembers whether a record was really removed. Destroying an unknown label, or the same
    // one twice, is logged but does not call on_destroyed.
    had = windows_.erase(label) > 0;
    log.push_back("destroy " + label);
  }
  // Called after the inner scope has released the lock and the record is gone, so the callback
  // already sees has_window return false for this label.
  if (had && on_destroyed) on_destroyed(label);
}

void FakeWindowHost::unminimize(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
  log.push_back("unminimize " + label);
}

void FakeWindowHost::minimize(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = true;
  log.push_back("minimize " + label);
}

void FakeWindowHost::maximize(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.maximized = true;
  log.push_back("maximize " + label);
}

// Sets the flag on this window only; the focused flag of other windows is not cleared.
void FakeWindowHost::focus(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = true;
  log.push_back("focus " + label);
}

void FakeWindowHost::raise(const std::string& label) {
  std::lock_guard lock(mu_);
  log.push_back("raise " + label);
}

// A forced failure is tested before the label, so it wins even for an unknown window. Only a
// successful change is logged, unlike the void operations.
WindowResult FakeWindowHost::set_always_on_top(const std::string& label, bool on) {
  std::lock_guard lock(mu_);
  if (fail_on_top) return std::unexpected(*fail_on_top);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  it->second.on_top = on;
  log.push_back(std::string("on-top ") + label + (on ? " on" : " off"));
  return {};
}

void FakeWindowHost::set_theme(const std::string& label, bool dark) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.dark = dark;
  log.push_back(std::string("theme ") + label + (dark ? " dark" : " light"));
}

void FakeWindowHost::set_visible_region(const std::string& label, std::optional<ScreenRect> region) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.region = region;
  log.push_back("region " + label);
}

// Returns the number of targets installed by this call, 1 or 0. The record keeps a running total,
// so installing twice leaves drop_targets at 2.
int FakeWindowHost::install_drop_target(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return 0;
  ++it->second.drop_targets;
  log.push_back("drop-target " + label);
  return 1;
}

std::optional<double> FakeWindowHost::scale_factor(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->scale) : std::nullopt;
}

std::optional<bool> FakeWindowHost::is_minimized(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->minimized) : std::nullopt;
}

std::optional<bool> FakeWindowHost::is_maximized(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->maximized) : std::nullopt;
}

std::optional<WindowPoint> FakeWindowHost::outer_position(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->position) : std::nullopt;
}

std::optional<WindowSize> FakeWindowHost::outer_size(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->outer) : std::nullopt;
}

std::optional<WindowSize> FakeWindowHost::inner_size(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  return w ? std::optional(w->inner) : std::nullopt;
}

// A stored normal rectangle wins. Otherwise the answer joins the outer position with the inner
// size, not the outer one.
std::optional<ScreenRect> FakeWindowHost::normal_rect(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  if (!w) return std::nullopt;
  if (w->normal) return w->normal;
  return ScreenRect{w->position.x, w->position.y, w->inner.width, w->inner.height};
}

WindowResult FakeWindowHost::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  if (fail_move) return std::unexpected(*fail_move);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  it->second.position = {x, y};
  log.push_back("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  return {};
}

WindowResult FakeWindowHost::set_inner_size(const std::string& label, double width, double height,
                                            bool logical) {
  std::lock_guard lock(mu_);
  if (fail_resize) return std::unexpected(*fail_resize);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  Window& w = it->second;
  // Logical sizes are multiplied by the window's scale: 800x600 at scale 1.5 becomes 1200x900
  // physical pixels. Physical sizes are only rounded.
  const double k = logical ? w.scale : 1.0;
  const auto pw = static_cast<std::uint32_t>(std::lround(width * k));
  const auto ph = static_cast<std::uint32_t>(std::lround(height * k));
  // The frame is measured from the old sizes, so this must come before inner is overwritten. With
  // the default 1100x750 outer and 1100x720 inner it is 0 by 30, and an inner size of 1200x900
  // gives an outer one of 1200x930. The min keeps the unsigned subtraction from wrapping when
  // outer is smaller than inner; the frame is then 0.
  const std::uint32_t frame_h = w.outer.height - std::min(w.outer.height, w.inner.height);
  const std::uint32_t frame_w = w.outer.width - std::min(w.outer.width, w.inner.width);
  w.inner = {pw, ph};
  w.outer = {pw + frame_w, ph + frame_h};
  log.push_back("size " + label + " " + std::to_string(pw) + "x" + std::to_string(ph));
  return {};
}

std::vector<MonitorInfo> FakeWindowHost::monitors() const {
  std::lock_guard lock(mu_);
  return monitor_list;
}

std::optional<MonitorInfo> FakeWindowHost::primary_monitor() const {
  std::lock_guard lock(mu_);
  for (const auto& m : monitor_list)
    if (m.primary) return m;
  return std::nullopt;
}

std::optional<MonitorInfo> FakeWindowHost::current_monitor(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto* w = get(label);
  if (!w || monitor_list.empty()) return std::nullopt;
  // The monitor with the largest overlap, else the primary (or the first).
  const MonitorInfo* best = nullptr;
  // Starting at 0 with a strict comparison means a monitor that does not overlap is never chosen,
  // and on a tie the earlier one in the list stays.
  std::int64_t best_area = 0;
  for (const auto& m : monitor_list) {
    // Coordinates are widened to 64 bits so that position plus size cannot overflow. For monitors
    // spanning x 0 to 1920 and 1920 to 3840, a window at x 1800 that is 1100 wide overlaps them by
    // 120 and 980, so the second wins if the vertical overlap is equal.
    const std::int64_t x0 = std::max<std::int64_t>(m.area.x, w->position.x);
    const std::int64_t y0 = std::max<std::int64_t>(m.area.y, w->position.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(m.area.x) + m.area.width,
                                                   std::int64_t(w->position.x) + w->outer.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(m.area.y) + m.area.height,
                                                   std::int64_t(w->position.y) + w->outer.height);
    const std::int64_t area = (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best) return *best;
  for (const auto& m : monitor_list)
    if (m.primary) return m;
  return monitor_list.front();
}

void FakeWindowHost::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({"*", std::string(event), std::move(payload_json)});
}

void FakeWindowHost::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  // Checked when the event is sent: a window added later does not get it, and events() shows no
  // trace of it.
  if (!windows_.contains(std::string(label))) return;  // nobody receives it
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
}

// The lock covers only the choice between queueing and running. A direct call happens after it is
// released, on the caller's thread, and has finished when this returns.
void FakeWindowHost::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (hold_tasks) {
      tasks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// Goes through run_on_main, so with hold_tasks on exit_started stays false until run_tasks reaches
// this task.
void FakeWindowHost::exit(int code) {
  run_on_main([this, code] {
    std::lock_guard lock(mu_);
    // The first exit code is kept; later calls do not change it.
    if (!exit_code_) exit_code_ = code;
  });
}

bool FakeWindowHost::exit_started() const {
  std::lock_guard lock(mu_);
  return exit_code_.has_value();
}

}  // namespace kl
