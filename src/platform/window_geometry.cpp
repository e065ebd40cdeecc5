/*
 * Plain arithmetic on rectangles and sizes: each function works from its arguments alone and keeps
 * no state, so the calls need no order. Rectangle sums are done in 64 bits, because a signed
 * 32-bit origin plus an unsigned 32-bit extent can exceed either type. A scale that is not above
 * 0, NaN included, counts as 1 before anything is divided by it.
 */
#include "platform/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kl {

bool rect_meets_any(const ScreenRect& r, const std::vector<ScreenRect>& monitors) {
  const int64_t rx = r.x, ry = r.y, rw = r.width, rh = r.height;
  for (const auto& m : monitors) {
    const int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
    // A window at x 1920 beside a monitor spanning 0 to 1920 fails 1920 < 1920, so it does not
    // meet it.
    if (mx < rx + rw && rx < mx + mw && my < ry + rh && ry < my + mh) return true;
  }
  return false;
}

std::pair<int32_t, int32_t> onscreen_position(const ScreenRect& target, uint32_t w, uint32_t h) {
  // Compared before the unsigned subtraction, which would wrap for a wider window; 1920 against
  // 1100 gives an offset of 410.
  const uint32_t dx = target.width > w ? (target.width - w) / 2 : 0;
  const uint32_t dy = target.height > h ? (target.height - h) / 2 : 0;
  return {static_cast<int32_t>(target.x + static_cast<int64_t>(dx)),
          static_cast<int32_t>(target.y + static_cast<int64_t>(dy))};
}

std::optional<std::pair<double, double>> restored_size(const WindowState& s, double monitor_w,
                                                       double monitor_h, double scale) {
  if (!(s.width > 0) || !(s.height > 0)) return std::nullopt;
  if (!(scale > 0)) scale = 1.0;
  // The minimum wins on a small monitor: 300 pixels at scale 2 are 150 logical, so the width
  // becomes 213.
  const double max_w = std::max(monitor_w / scale, double(kMinWindowWidth));
  const double max_h = std::max(monitor_h / scale, double(kMinWindowHeight));
  return std::pair{std::min(std::max(s.width, double(kMinWindowWidth)), max_w),
                   std::min(std::max(s.height, double(kMinWindowHeight)), max_h)};
}

std::optional<std::pair<int, int>> fit_to_monitor(int width, int height, int monitor_w,
                                                  int monitor_h) {
  if (width > monitor_w || height > monitor_h) return std::pair{monitor_w, monitor_h};
  return std::nullopt;
}

std::int32_t to_logical_i32(double physical, double scale) {
  if (!(scale > 0)) scale = 1.0;
  const double v = std::round(physical / scale);  // std::round: half away from zero
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace kl
