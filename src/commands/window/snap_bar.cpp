/*
 * Places the snap bar, reports drags and keeps the drop log. The bar's window is larger than the
 * strip the user sees: a margin surrounds part of it, so the code converts between the window's
 * corner and the visible bar's corner with snap_window_offset. Placement goes from the settings
 * through read_snap_bar_placement to place_snap_bar, which ends by installing the drop target.
 * Drags then arrive in on_window_drag and leave as JSON events, with the bar's own also logged.
 */
#include "commands/window/snap_bar.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/file_helpers.hpp"
#include "commands/window/main_window.hpp"
#include "platform/window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {

namespace {

// Clamps before the cast, because casting a double outside the range of int32 is undefined:
// 3000000000.0 gives 2147483647. NaN would pass both comparisons, so the caller must rule it out
// first.
std::int32_t saturate_i32(double v) {
  const double r = std::round(v);  // half away from zero
  if (r >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Paths may hold bytes that are not valid UTF-8. The replace handler swaps them for U+FFFD where
// the default one would throw.
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

SnapBarPlacement read_snap_bar_placement(AppState& state) {
  return state.settings_store.with_or(SnapBarPlacement{}, [](SettingsStore& s) {
    SnapBarPlacement p;
    p.edge = snap_edge_from_setting(s.settings.snapBarEdge);
    const auto& x = s.settings.snapBarX;
    const auto& y = s.settings.snapBarY;
    if (x && y && std::isfinite(*x) && std::isfinite(*y))
      p.position = std::pair{saturate_i32(*x), saturate_i32(*y)};
    return p;
  });
}

ScreenRect snap_bar_visible_region(std::uint32_t dpi, SnapEdge edge) {
  const std::int32_t m = snap_bar_margin(dpi);
  const auto [w, h] = snap_bar_inner_size(dpi, edge);
  // The offset leads from the visible bar's corner to the window's corner, so its negative leads
  // back: an offset of (-12, -12) puts the bar at (12, 12) inside the window.
  const auto [ox, oy] = snap_window_offset(edge, m);
  return ScreenRect{-ox, -oy, w, h};
}

void place_snap_bar(AppState& state, WindowHost& host, const SnapBarPlacement& placement) {
  const std::string bar(kSnapBarLabel);
  const SnapEdge edge = placement.edge;
  refresh_window_dpi(host, bar);
  const auto [lw, lh] = snap_window_logical(edge);
  (void)host.set_inner_size(bar, lw, lh, true);
  const std::uint32_t dpi = monitor_dpi(host, bar);
  const auto [ow, oh] = snap_bar_outer_size(dpi, edge);
  // The saved corner is the window's, margin included, so it is tested with the outer size and
  // applied without an offset.
  if (placement.position &&
      rect_meets_any(ScreenRect{placement.position->first, placement.position->second, ow, oh},
                     monitor_rects(host, bar))) {
    (void)host.set_position(bar, placement.position->first, placement.position->second);
  } else if (auto work = monitor_work_area(host, bar)) {
    const auto [iw, ih] = snap_bar_inner_size(dpi, edge);
    // Centres the visible bar, not the window. The sum is done in signed 64 bits because the sizes
    // are unsigned: a width of 1920 and a bar of 72 give 924, and a bar larger than the work area
    // gives a negative shift instead of wrapping.
    const ScreenRect centred{
        static_cast<std::int32_t>(work->x + (std::int64_t(work->width) - iw) / 2),
        static_cast<std::int32_t>(work->y + (std::int64_t(work->height) - ih) / 2), iw, ih};
    // dock_position moves the centred bar to its edge; the offset then turns the bar's corner into
    // the window's.
    const auto [px, py] = dock_position(centred, *work, edge);
    const auto [dx, dy] = snap_window_offset(edge, snap_bar_margin(dpi));
    (void)host.set_position(bar, px + dx, py + dy);
  }
  host.set_visible_region(bar, snap_bar_visible_region(dpi, edge));
  host.show(bar);
  install_snap_drop_targets(state, host);
}

void install_snap_drop_targets(AppState& state, WindowHost& host) {
  const std::string bar(kSnapBarLabel);
  if (!host.has_window(bar)) return;
  const int installed = host.install_drop_target(bar);
  append_snap_drop_log(state, "install windows=" + std::to_string(installed));
}

void append_drop_log_line(const std::filesystem::path& file, std::string_view message,
                          std::uintmax_t limit) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  {
    // The inner scope closes the stream, so the new line is flushed before the size is read.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) return;
    out << (secs < 0 ? 0 : secs) << ' ' << message << '\n';
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size <= limit) return;
  // Past the limit only the newest half stays, from the first whole line in it.
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  // The size is above the limit here, so the subtraction cannot wrap. With a limit of 1000 and a
  // size of 1010, reading starts at byte 510.
  in.seekg(static_cast<std::streamoff>(size - limit / 2));
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The read most likely starts inside a line, so all up to the first line break goes. A tail
  // without a line break is dropped whole.
  const auto nl = tail.find('\n');
  tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
  (void)write_atomic(file, tail);
}

void append_snap_drop_log(AppState& state, std::string_view message) {
  auto dir = settings_data_dir(state);
  if (!dir) return;
  append_drop_log_line(*dir / "snap-drop.log", message);
}

void on_window_drag(AppState& state, WindowHost& host, const DragReport& r) {
  const bool snap_bar = r.label == kSnapBarLabel;
  const nlohmann::json position{{"x", r.x}, {"y", r.y}};
  auto send = [&](std::string_view event, const nlohmann::json& payload) {
    if (snap_bar)
      host.emit(event, dump(payload));
    else
      host.emit_to(r.label, event, dump(payload));
  };
  switch (r.phase) {
    case DragPhase::Enter:
      if (r.paths.empty()) return;
      if (snap_bar) append_snap_drop_log(state, "enter paths=" + std::to_string(r.paths.size()));
      send(kDragEnterEvent, {{"paths", r.paths}, {"position", position}});
      return;
    case DragPhase::Over:
      send(kDragOverEvent, {{"position", position}});
      return;
    case DragPhase::Leave:
      if (snap_bar) append_snap_drop_log(state, "leave");
      // The null payload is sent as the JSON text "null".
      send(kDragLeaveEvent, nullptr);
      return;
    case DragPhase::Drop:
      if (r.paths.empty()) {
        if (snap_bar) append_snap_drop_log(state, "drop-empty");
        return;
      }
      if (snap_bar) append_snap_drop_log(state, "drop paths=" + std::to_string(r.paths.size()));
      send(kDragDropEvent, {{"paths", r.paths}, {"position", position}});
      return;
  }
}

void emit_open_files(WindowHost& host, const std::vector<std::string>& paths) {
  host.emit("sm://open-files", dump(nlohmann::json(paths)));
}

}  // namespace kl
