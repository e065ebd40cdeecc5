// Window placement arithmetic, free of any window system so it can be tested. Rectangles are
// in physical (device) pixels; logical pixels are physical ones divided by the scale factor.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "models/settings.hpp"

namespace kl {

inline constexpr int kMinWindowWidth = 213;
inline constexpr int kMinWindowHeight = 300;
// The monitor size assumed when none can be read.
inline constexpr std::uint32_t kFallbackMonitorWidth = 1920;
inline constexpr std::uint32_t kFallbackMonitorHeight = 1080;

struct ScreenRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// True when `r` overlaps at least one monitor; touching edges do not count.
bool rect_meets_any(const ScreenRect& r, const std::vector<ScreenRect>& monitors);

// Where a window of size (w, h) goes when it is moved onto `target`: centred, or at the
// monitor's top-left corner along an axis where it does not fit.
std::pair<std::int32_t, std::int32_t> onscreen_position(const ScreenRect& target, std::uint32_t w,
                                                        std::uint32_t h);

// The restored inner size (logical): at least 213 x 300, at most the monitor (given in physical
// pixels with the window's scale) unless the monitor is smaller than the minimum. None when the
// saved width or height is not above 0.
std::optional<std::pair<double, double>> restored_size(const WindowState& s, double monitor_w,
                                                       double monitor_h, double scale);

// The last step of a restore: a window that is wider or taller than its monitor takes the
// monitor's whole size (both sides, as the saved layout no longer fits anyway). None when it
// fits.
std::optional<std::pair<int, int>> fit_to_monitor(int width, int height, int monitor_w,
                                                  int monitor_h);

// A physical coordinate divided by the scale, rounded half away from zero and saturated to the
// 32-bit range; not a number gives 0.
std::int32_t to_logical_i32(double physical, double scale);

}  // namespace kl
