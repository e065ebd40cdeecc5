/*
 * Computes rectangles and corners for the pop-out and the snap bar from the main window, the work
 * area and the DPI. Sums run in 64 bits, since a 32-bit corner plus a width can overflow, and are
 * clamped back to 32 bits at the end. hold_within() keeps an item inside the work area, and
 * scaled() turns logical sizes into physical ones. No state is kept between calls.
 */
#include "platform/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kl {

namespace {

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// `lo` wins when the range is empty.
std::int64_t hold_within(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // For an area from 0 to 1040 and a height of 1200, hi is -160, so the result is 0 and the item
  // sticks out at the far end, not the near one.
  return std::max(lo, std::min(v, std::max(lo, hi)));
}

double scale_of_dpi(std::uint32_t dpi) {
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

std::uint32_t scaled(int logical, double scale) {
  // 50 logical at 120 dpi is 62.5 and becomes 63; the floor of 1 keeps a side from vanishing.
  const double v = std::round(logical * scale);  // half away from zero
  return static_cast<std::uint32_t>(std::max(1.0, v));
}

}  // namespace

ScreenRect popout_rect_beside(const ScreenRect& main, const ScreenRect& work,
                              std::uint32_t min_width) {
  const std::int64_t m = min_width == 0 ? 1 : min_width;
  std::int64_t h = std::min(work.height, main.height);
  if (h == 0) h = 1;
  const std::int64_t main_right = std::int64_t(main.x) + main.width;
  const std::int64_t free_right = std::int64_t(work.x) + work.width - main_right;
  const std::int64_t free_left = std::int64_t(main.x) - work.x;
  std::int64_t x = 0, y = 0, width = 0;
  auto beside_y = [&] {
    return hold_within(main.y, work.y, std::int64_t(work.y) + work.height - h);
  };
  // With a work area 1920 wide from 0 and a minimum of 480, a main window at 100 and 800 wide
  // leaves 1020 on the right, so x is 900 and width 800. At 1000 it leaves only 120, and the left
  // branch gives x 200.
  if (free_right >= m) {
    x = main_right;
    width = std::max(std::min<std::int64_t>(free_right, main.width), m);
    y = beside_y();
  } else if (free_left >= m) {
    width = std::max(std::min<std::int64_t>(free_left, main.width), m);
    x = std::int64_t(main.x) - width;
    y = beside_y();
  } else {
    // The minimum outranks the work area here; a result wider than the area starts at its left
    // edge instead of being centred.
    width = std::max<std::int64_t>(std::min(work.width, main.width), m);
    x = width < work.width ? work.x + (std::int64_t(work.width) - width) / 2 : work.x;
    y = h < work.height ? work.y + (std::int64_t(work.height) - h) / 2 : work.y;
  }
  return ScreenRect{clamp_i32(x), clamp_i32(y), static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(h)};
}

std::uint32_t popout_min_width(std::uint32_t dpi) {
  return scaled(480, dpi == 0 ? 1.0 : dpi / 96.0);
}

std::string_view snap_edge_name(SnapEdge e) {
  switch (e) {
    case SnapEdge::Right:
      return "right";
    case SnapEdge::Top:
      return "top";
    case SnapEdge::Left:
      break;
  }
  return "left";
}

SnapEdge snap_edge_from_setting(std::string_view s) {
  if (s == "top") return SnapEdge::Top;
  if (s == "right") return SnapEdge::Right;
  return SnapEdge::Left;
}

std::pair<int, int> snap_window_logical(SnapEdge e) {
  return e == SnapEdge::Top ? kSnapWindowTop : kSnapWindowSide;
}

std::pair<std::uint32_t, std::uint32_t> snap_bar_outer_size(std::uint32_t dpi, SnapEdge e) {
  const auto [w, h] = snap_window_logical(e);
  return {scaled(w, scale_of_dpi(dpi)), scaled(h, scale_of_dpi(dpi))};
}

std::pair<std::uint32_t, std::uint32_t> snap_bar_inner_size(std::uint32_t dpi, SnapEdge e) {
  const auto [w, h] = e == SnapEdge::Top ? kSnapBarTop : kSnapBarSide;
  return {scaled(w, scale_of_dpi(dpi)), scaled(h, scale_of_dpi(dpi))};
}

std::int32_t snap_bar_margin(std::uint32_t dpi) {
  if (dpi == 0) return kSnapMargin;
  return static_cast<std::int32_t>(scaled(kSnapMargin, dpi / 96.0));
}

// The window is larger than the bar by one margin across the edge and two along it (50 by 148
// around 30 by 108), so this offset leaves no gap on the docked side.
std::pair<std::int32_t, std::int32_t> snap_window_offset(SnapEdge e, std::int32_t m) {
  switch (e) {
    case SnapEdge::Right:
      return {-m, -m};
    case SnapEdge::Top:
      return {-m, 0};
    case SnapEdge::Left:
      break;
  }
  return {0, -m};
}

std::pair<std::int32_t, std::int32_t> dock_position(const ScreenRect& bar, const ScreenRect& work,
                                                    SnapEdge edge) {
  const std::int64_t y =
      hold_within(bar.y, work.y, std::int64_t(work.y) + work.height - bar.height);
  switch (edge) {
    case SnapEdge::Right:
      return {
          clamp_i32(std::max<std::int64_t>(work.x, std::int64_t(work.x) + work.width - bar.width)),
          clamp_i32(y)};
    case SnapEdge::Top:
      return {clamp_i32(hold_within(bar.x, work.x, std::int64_t(work.x) + work.width - bar.width)),
              work.y};
    case SnapEdge::Left:
      break;
  }
  return {work.x, clamp_i32(y)};
}

SnapEdge nearest_snap_edge(std::int64_t bx, std::int64_t by, std::uint32_t bar_width,
                           const ScreenRect& work) {
  const std::int64_t d_right = std::llabs(std::int64_t(work.x) + work.width - bar_width - bx);
  const std::int64_t d_top = std::llabs(by - work.y);
  const std::int64_t d_left = std::llabs(bx - work.x);
  // For a bar 30 wide at (1880, 10) in an area 1920 wide at the origin, right and top are both 10
  // away, so the tie goes to top.
  if (d_right < std::min(d_top, d_left)) return SnapEdge::Right;
  if (d_top < d_left) return SnapEdge::Top;
  return SnapEdge::Left;
}

}  // namespace kl
