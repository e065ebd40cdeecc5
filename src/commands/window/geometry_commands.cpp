// set_always_on_top, get_window_state, snap_window_to_corner, set_window_bounds: each acts on
// the window of the page that calls it.
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "commands/window/window_commands.hpp"
#include "platform/window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {

namespace {

constexpr std::string_view kOnTopFailed = "设置窗口置顶失败：";
constexpr std::string_view kResizeFailed = "调整窗口大小失败：";
constexpr std::string_view kMoveFailed = "移动窗口失败：";

CommandOutcome fail_internal(std::string_view prefix, std::string_view detail) {
  return fail_app(app_error(AppErrorKind::Internal, std::string(prefix) + std::string(detail)));
}

// A missing, zero or negative scale counts as 1, so callers can divide by the result without a
// check.
double scale_of(const WindowHost& host, const std::string& label) {
  auto s = host.scale_factor(label);
  return s && *s > 0 ? *s : 1.0;
}

CommandOutcome set_always_on_top(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (!host) return fail_internal(kOnTopFailed, kNoWindows);
  if (auto r = host->set_always_on_top(call.ctx.window_label, call.args.get<bool>("on")); !r)
    return fail_internal(kOnTopFailed, r.error());
  return reply_null();
}

// Answers from one of four sources: the saved state when there is no window host, the saved size
// with the last normal position when minimised, the normal rectangle when maximised, and otherwise
// the live position and size. Host values are turned from physical into logical units with the
// window's scale.
CommandOutcome get_window_state(CommandCall& call) {
  WindowHost* host = call.state.windows();
  const std::string& label = call.ctx.window_label;
  const double scale = host ? scale_of(*host, label) : 1.0;
  const bool minimized = host ? host->is_minimized(label).value_or(false) : false;
  // The saved window is copied out, so the host calls below work without holding on to the
  // settings. A failure here ends the command even where the saved state would not be used.
  auto saved = call.state.settings_store.with([](SettingsStore& s) { return s.settings.window; });
  if (!saved) return fail_app(saved.error());

  WindowState out;
  if (!host) {
    out = *saved;
  } else if (minimized) {
    // The minimised window's own position is its icon's: the saved size with the position it
    // had while it was last shown normally.
    out = *saved;
    if (auto normal = host->normal_rect(label)) {
      out.x = to_logical_i32(normal->x, scale);
      out.y = to_logical_i32(normal->y, scale);
    }
  } else {
    out.maximized = host->is_maximized(label).value_or(false);
    // A maximised window answers the place and size it returns to: saved with the maximised
    // size, a restart would restore it maximised with nothing smaller to go back to.
    if (auto normal = out.maximized ? host->normal_rect(label) : std::nullopt) {
      out.x = to_logical_i32(normal->x, scale);
      out.y = to_logical_i32(normal->y, scale);
      // At a scale of 1.5, a normal width of 1650 is answered as 1100.
      out.width = std::round(normal->width / scale);
      out.height = std::round(normal->height / scale);
    } else {
      // Position and size are asked for separately. If the position is unknown, x and y keep the
      // defaults of a new WindowState.
      if (auto pos = host->outer_position(label)) {
        out.x = to_logical_i32(pos->x, scale);
        out.y = to_logical_i32(pos->y, scale);
      }
      if (auto inner = host->inner_size(label)) {
        out.width = std::round(inner->width / scale);
        out.height = std::round(inner->height / scale);
      } else {
        // A size that cannot be measured is answered as 1100 by 720, so the page still gets a
        // usable window size.
        out.width = 1100;
        out.height = 720;
      }
    }
  }
  return reply_raw(window_state_to_compact_json(out));
}

// Resizes first and moves second, because the position depends on the width the window ends up
// with. The corner is the top right one of the monitor's work area.
CommandOutcome snap_window_to_corner(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (!host) return fail_internal(kResizeFailed, kNoWindows);
  const std::string& label = call.ctx.window_label;
  const auto width = call.args.get<std::uint32_t>("width");
  const auto height = call.args.get<std::uint32_t>("height");
  if (auto r = host->set_inner_size(label, width, height, true); !r)
    return fail_internal(kResizeFailed, r.error());
  auto work = monitor_work_area(*host, label);
  // With no known work area the window keeps its new size and its old place, and the command still
  // succeeds.
  if (!work || !host->has_window(label)) return reply_null();
  // The outer width counts the window frame, which the requested width does not; the latter serves
  // only when the outer size is unknown.
  const std::int64_t w = host->outer_size(label) ? host->outer_size(label)->width : width;
  // Computed in 64 bits, so the sum cannot overflow before the subtraction. A work area starting
  // at 1920 and 2560 wide with an 800 wide window gives 1920 + 2560 - 800 = 3680, which puts the
  // right edges together. A window wider than the area starts to the left of it.
  const std::int64_t x = std::int64_t(work->x) + work->width - w;
  if (auto r = host->set_position(label, static_cast<std::int32_t>(x), work->y); !r)
    return fail_internal(kMoveFailed, r.error());
  return reply_null();
}

// Size and position are independent halves. A zero width or height leaves the size alone, and the
// position changes only when both x and y are given. The host is tested inside each half, so a
// call that asks for neither succeeds without one. If the move fails, a resize already made stays.
CommandOutcome set_window_bounds(CommandCall& call) {
  WindowHost* host = call.state.windows();
  const std::string& label = call.ctx.window_label;
  const auto width = call.args.get<std::uint32_t>("width");
  const auto height = call.args.get<std::uint32_t>("height");
  const auto* x = call.args.opt<std::int32_t>("x");
  const auto* y = call.args.opt<std::int32_t>("y");
  if (width != 0 && height != 0) {
    if (!host) return fail_internal(kResizeFailed, kNoWindows);
    if (auto r = host->set_inner_size(label, width, height, true); !r)
      return fail_internal(kResizeFailed, r.error());
  }
  if (x && y) {
    if (!host) return fail_internal(kMoveFailed, kNoWindows);
    const double scale = scale_of(*host, label);
    // Pages give logical positions and the host takes physical ones: 100 at a scale of 1.5 becomes
    // 150. Halves round away from zero, so -33 becomes -50.
    if (auto r = host->set_position(label, static_cast<std::int32_t>(std::lround(*x * scale)),
                                    static_cast<std::int32_t>(std::lround(*y * scale)));
        !r)
      return fail_internal(kMoveFailed, r.error());
  }
  return reply_null();
}

}  // namespace

void register_geometry_commands(CommandRegistry& registry) {
  registry.add("set_always_on_top", set_always_on_top);
  registry.add("get_window_state", get_window_state);
  registry.add("snap_window_to_corner", snap_window_to_corner);
  registry.add("set_window_bounds", set_window_bounds);
}

}  // namespace kl
