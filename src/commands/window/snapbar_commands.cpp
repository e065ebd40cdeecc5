// snap_bar_show, snap_bar_hide, snap_bar_settle, snap_bar_edge, snap_bar_ready,
// snap_bar_open_files: the strip docked to a screen edge that takes dropped files.
#include <cstdlib>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "commands/window/main_thread.hpp"
#include "commands/window/main_window.hpp"
#include "commands/window/snap_bar.hpp"
#include "commands/window/window_commands.hpp"
#include "platform/window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {

namespace {

constexpr std::string_view kShowFailed = "打开吸附条失败：";
constexpr std::string_view kPositionFailed = "读取吸附条位置失败：";
constexpr std::string_view kSizeFailed = "读取吸附条尺寸失败：";
constexpr std::string_view kNotifyFailed = "通知主窗口打开文件失败：";

CommandOutcome fail_internal(std::string_view prefix, std::string_view detail) {
  return fail_app(app_error(AppErrorKind::Internal, std::string(prefix) + std::string(detail)));
}

// Built hidden and not centred, since place_snap_bar gives the window its size, corner and visible
// region before showing it. The minimum equals the starting size of this edge.
WindowOptions snap_bar_options(SnapEdge edge) {
  WindowOptions o;
  o.label = std::string(kSnapBarLabel);
  o.page = "snapbar.html";
  o.title = main_window_options().title;  // the product name
  std::tie(o.width, o.height) = snap_window_logical(edge);
  o.min_width = o.width;
  o.min_height = o.height;
  o.resizable = false;
  o.decorated = false;
  o.transparent = true;
  o.always_on_top = true;
  o.takes_focus = false;
  o.taskbar = false;
  o.visible = false;
  o.centered = false;
  return o;
}

// An existing bar is only restored and shown, and keeps its place. The test and the build run in
// one main-thread task, so two calls cannot both find the bar missing and build it.
CommandOutcome snap_bar_show(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (!host) return fail_internal(kShowFailed, kNoWindows);
  AppState* state = &call.state;
  auto done = run_on_main_and_wait(*host, [state, host]() -> WindowResult {
    const std::string bar(kSnapBarLabel);
    if (host->has_window(bar)) {
      host->unminimize(bar);
      host->show(bar);
      return {};
    }
    const SnapBarPlacement placement = read_snap_bar_placement(*state);
    if (auto built = host->create_window(snap_bar_options(placement.edge)); !built) return built;
    // Placement is queued as a task of its own, so the reply may go out before the bar is visible.
    // The placement is captured by value because this task outlives the enclosing one.
    host->run_on_main([state, host, placement] { place_snap_bar(*state, *host, placement); });
    return {};
  });
  // Two layers: an empty outer result means the loop ended before the work was done, an inner
  // error that the window could not be built.
  if (!done) return fail_internal(kShowFailed, "the window loop has ended");
  if (!*done) return fail_internal(kShowFailed, done->error());
  return reply_null();
}

// No host or no bar is a success too, so hiding twice does no harm.
CommandOutcome snap_bar_hide(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (host && host->has_window(std::string(kSnapBarLabel)))
    host->destroy(std::string(kSnapBarLabel));
  return reply_null();
}

// Snaps the bar after a move: finds the visible bar's corner, picks the nearest edge, resizes for
// it, docks, then saves the new corner and reports it. It works on the window named in the call's
// context, not on kSnapBarLabel.
CommandOutcome snap_bar_settle(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (!host) return fail_internal(kPositionFailed, kNoWindows);
  const std::string& label = call.ctx.window_label;
  auto pos = host->outer_position(label);
  if (!pos) return fail_internal(kPositionFailed, "no window labelled \"" + label + "\"");
  auto outer = host->outer_size(label);
  if (!outer) return fail_internal(kSizeFailed, "no window labelled \"" + label + "\"");
  const SnapBarPlacement placement = read_snap_bar_placement(call.state);
  auto work = monitor_work_area(*host, label);
  auto moved = [](SnapEdge e, std::int64_t x, std::int64_t y) {
    // The ordered kind keeps the keys as edge, x, y; the plain json type would sort them.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["edge"] = snap_edge_name(e);
    j["x"] = x;
    j["y"] = y;
    return j;
  };
  // Without a work area there is nothing to dock to: the reply gives the saved edge and the
  // present corner, and nothing is moved or written.
  if (!work) return reply_json(moved(placement.edge, pos->x, pos->y));

  const std::uint32_t dpi = monitor_dpi(*host, label);
  const std::int32_t m = snap_bar_margin(dpi);
  const SnapEdge current = placement.edge;
  const auto inner_cur = snap_bar_inner_size(dpi, current);
  // From the window's corner to the visible bar's: the margin is added, except across the edge
  // where there is none. With a margin of 12 and the right edge, a window at (1800, 300) has its
  // bar at (1812, 312); with the left edge, at (1800, 312).
  const std::int64_t bx = std::int64_t(pos->x) + (current == SnapEdge::Left ? 0 : m);
  const std::int64_t by = std::int64_t(pos->y) + (current == SnapEdge::Top ? 0 : m);
  const SnapEdge edge = nearest_snap_edge(bx, by, inner_cur.first, *work);

  // The size differs when the bar goes to an edge with another shape, or when the DPI is no longer
  // the one it was sized for.
  if (snap_bar_outer_size(dpi, edge) != std::pair{outer->width, outer->height}) {
    const auto [lw, lh] = snap_window_logical(edge);
    (void)host->set_inner_size(label, lw, lh, true);
  }
  // From here on the sizes are those of the new edge, while bx and by still come from the old one.
  const auto [iw, ih] = snap_bar_inner_size(dpi, edge);
  const auto [px, py] = dock_position(
      ScreenRect{static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by), iw, ih}, *work,
      edge);
  const auto [dx, dy] = snap_window_offset(edge, m);
  const std::int32_t nx = px + dx, ny = py + dy;
  // Compared with the corner read at the start, so a bar that is already docked is not moved
  // again.
  if (nx != pos->x || ny != pos->y) (void)host->set_position(label, nx, ny);
  host->set_visible_region(label, snap_bar_visible_region(dpi, edge));

  // Written only when something changed; the file is written under the store's lock, as every
  // settings write is, so a save never sees a half-updated record.
  auto saved = call.state.settings_store.with([&](SettingsStore& s) -> AppResult<void> {
    AppSettings& a = s.settings;
    const std::string name(snap_edge_name(edge));
    // nx and ny are compared with the stored numbers directly; a missing coordinate counts as a
    // change and leads to a write.
    if (a.snapBarEdge == name && a.snapBarX && a.snapBarY && *a.snapBarX == nx && *a.snapBarY == ny)
      return {};
    a.snapBarEdge = name;
    a.snapBarX = nx;
    a.snapBarY = ny;
    return s.write_config(a);
  });
  // The outer error is the store's lock, the inner one the write. Either ends the command before
  // the event is sent, though the window has already been moved.
  if (!saved) return fail_app(saved.error());
  if (!*saved) return fail_app(saved->error());
  const auto result = moved(edge, nx, ny);
  // The event carries the same object as the reply, and is sent only while "main" exists.
  if (host->has_window(std::string(kMainLabel))) host->emit("sm://snap-bar-moved", result.dump());
  return reply_json(result);
}

// Replies with the setting's text as stored, without passing it through snap_edge_from_setting. A
// poisoned lock is an error here, where read_snap_bar_placement falls back to the left edge.
CommandOutcome snap_bar_edge(CommandCall& call) {
  auto edge =
      call.state.settings_store.with([](SettingsStore& s) { return s.settings.snapBarEdge; });
  if (!edge) return fail_app(edge.error());
  return reply_json(nlohmann::json(*edge));
}

CommandOutcome snap_bar_ready(CommandCall& call) {
  if (WindowHost* host = call.state.windows()) install_snap_drop_targets(call.state, *host);
  return reply_null();
}

CommandOutcome snap_bar_open_files(CommandCall& call) {
  const auto& paths = call.args.get<std::vector<std::string>>("paths");
  if (paths.empty()) return reply_null();
  WindowHost* host = call.state.windows();
  if (!host) return fail_internal(kNotifyFailed, kNoWindows);
  AppState* state = &call.state;
  // The paths are copied into the task: the wait can give up once the exit has begun, and a task
  // that still ran later would hold a dangling reference.
  auto done = run_on_main_and_wait(*host, [state, host, paths] {
    const std::string main(kMainLabel);
    if (!host->has_window(main)) {
      // The files become the new window's launch files, so no event is sent on this path. A failed
      // build is only logged, and the command still succeeds.
      reopen_main_window(*state, *host, paths);
      return true;
    }
    bring_window_to_front(*host, main);
    emit_open_files(*host, paths);
    // A value is returned because run_on_main_and_wait keeps the result in a std::optional, which
    // cannot hold void.
    return true;
  });
  if (!done) return fail_internal(kNotifyFailed, "the window loop has ended");
  return reply_null();
}

}  // namespace

void register_snapbar_commands(CommandRegistry& registry) {
  registry.add("snap_bar_show", snap_bar_show);
  registry.add("snap_bar_hide", snap_bar_hide);
  registry.add("snap_bar_settle", snap_bar_settle);
  registry.add("snap_bar_edge", snap_bar_edge);
  registry.add("snap_bar_ready", snap_bar_ready);
  registry.add("snap_bar_open_files", snap_bar_open_files);
}

}  // namespace kl
