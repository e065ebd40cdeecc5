/*
 * Reads a window's position, size and monitor through the host, computes with the geometry helpers
 * and writes the outcome back through the host. Nothing is kept between calls: the label is the
 * only link to the window, and each routine asks for its values afresh. Bringing a window to the
 * front and restoring its geometry both pass through ensure_window_on_screen, which moves only a
 * window that no monitor shows.
 */
#include "platform/window_routines.hpp"

#include <algorithm>
#include <cmath>

namespace kl {

WindowOptions main_window_options() {
  WindowOptions o;
  o.label = "main";
  o.page = "index.html";
  o.title = "Kestrolane";
  o.width = 1100;
  o.height = 720;
  // The same constants bound restored_size, so the window's own limit and a restored size agree.
  o.min_width = kMinWindowWidth;
  o.min_height = kMinWindowHeight;
  o.resizable = true;
  o.visible = false;
  o.centered = true;
  return o;
}

std::uint32_t monitor_dpi(const WindowHost& host, const std::string& label) {
  auto m = host.current_monitor(label);
  // A scale that is not above 0 also gives 0; a scale of 1.25 gives 120.
  if (!m || !(m->scale > 0)) return 0;
  return static_cast<std::uint32_t>(std::lround(96.0 * m->scale));
}

std::optional<ScreenRect> monitor_work_area(const WindowHost& host, const std::string& label) {
  auto m = host.current_monitor(label);
  if (!m) return std::nullopt;
  return m->work;
}

std::vector<ScreenRect> monitor_rects(const WindowHost& host, const std::string& label) {
  std::vector<ScreenRect> out;
  for (const auto& m : host.monitors()) out.push_back(m.area);
  if (out.empty()) {
    if (auto cur = host.current_monitor(label)) out.push_back(cur->area);
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> current_monitor_size(const WindowHost& host,
                                                             const std::string& label) {
  auto m = host.current_monitor(label);
  if (!m) return {kFallbackMonitorWidth, kFallbackMonitorHeight};
  return {m->area.width, m->area.height};
}

std::uint32_t refresh_window_dpi(const WindowHost& host, const std::string& label) {
  if (!host.has_window(label)) return 0;
  return monitor_dpi(host, label);
}

void ensure_window_on_screen(WindowHost& host, const std::string& label) {
  auto pos = host.outer_position(label);
  auto size = host.outer_size(label);
  // Overlap cannot be judged without both values, so the window stays where it is.
  if (!pos || !size) return;
  auto monitors = monitor_rects(host, label);
  // One overlapping pixel is enough to leave the window alone. An empty monitor list never matches
  // and goes on to the primary monitor below.
  if (rect_meets_any({pos->x, pos->y, size->width, size->height}, monitors)) return;
  ScreenRect target;
  if (auto p = host.primary_monitor()) {
    target = p->area;
  } else if (!monitors.empty()) {
    target = monitors.front();
  } else {
    return;
  }
  auto [x, y] = onscreen_position(target, size->width, size->height);
  (void)host.set_position(label, x, y);
}

void bring_window_to_front(WindowHost& host, const std::string& label) {
  // The position is corrected before show, so a hidden window first appears already on a monitor.
  host.unminimize(label);
  ensure_window_on_screen(host, label);
  host.show(label);
  host.raise(label);
  host.focus(label);
}

namespace {

double scale_or_one(const WindowHost& host, const std::string& label) {
  auto s = host.scale_factor(label);
  // Falling back to 1 keeps a saved position from being multiplied by 0, which would send it to
  // the origin.
  return s && *s > 0 ? *s : 1.0;
}

}  // namespace

void restore_window_geometry(WindowHost& host, const std::string& label, const WindowState& state) {
  if (state.x && state.y) {
    // Saved coordinates are logical and the host takes physical ones: 100 at scale 1.5 is set as
    // 150.
    const double scale = scale_or_one(host, label);
    (void)host.set_position(label, static_cast<std::int32_t>(std::lround(*state.x * scale)),
                            static_cast<std::int32_t>(std::lround(*state.y * scale)));
  }
  if (state.width > 0 && state.height > 0) {
    // Asked again after the move above, since the window may now be on a monitor with another
    // scale and size.
    const double scale = scale_or_one(host, label);
    auto [mw, mh] = current_monitor_size(host, label);
    if (auto size = restored_size(state, mw, mh, scale))
      (void)host.set_inner_size(label, size->first, size->second, true);
  }
  if (state.maximized) host.maximize(label);
  auto [mw, mh] = current_monitor_size(host, label);
  // The size is read back instead of assuming that the request was met. Both sides of this
  // comparison are physical, hence the final false below. Each value is capped at INT32_MAX first,
  // because a larger unsigned value would turn negative as an int.
  if (auto inner = host.inner_size(label)) {
    if (auto fit = fit_to_monitor(static_cast<int>(std::min<std::uint32_t>(inner->width, INT32_MAX)),
                                  static_cast<int>(std::min<std::uint32_t>(inner->height, INT32_MAX)),
                                  static_cast<int>(std::min<std::uint32_t>(mw, INT32_MAX)),
                                  static_cast<int>(std::min<std::uint32_t>(mh, INT32_MAX))))
      (void)host.set_inner_size(label, fit->first, fit->second, false);
  }
  // Runs last because the position and size steps above decide whether the window still overlaps a
  // monitor.
  ensure_window_on_screen(host, label);
}

}  // namespace kl
