// Window placement arithmetic, kept free of GTK so it can be tested. All values are in the
// display's logical (application) pixels, the unit GTK 3 uses for window geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kl::shell {

inline constexpr int kMinWindowWidth = 213;
inline constexpr int kMinWindowHeight = 300;

struct ScreenRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// Saved window geometry (the `window` member of the settings).
struct WindowState {
  std::optional<int32_t> x, y;
  double width = 0, height = 0;
  bool maximized = false;
};

// True when `r` overlaps at least one monitor; touching edges do not count.
bool rect_meets_any(const ScreenRect& r, const std::vector<ScreenRect>& monitors);

// Where a window of size (w, h) goes when it is moved onto `target`: centred, or at the
// monitor's top-left corner along an axis where it does not fit.
std::pair<int32_t, int32_t> onscreen_position(const ScreenRect& target, uint32_t w, uint32_t h);

// The restored inner size: at least 213 x 300, at most the monitor (given in physical pixels
// with the window's scale) unless the monitor is smaller than the minimum. None when the saved
// width or height is not above 0.
std::optional<std::pair<double, double>> restored_size(const WindowState& s, double monitor_w,
                                                       double monitor_h, double scale);

// The last step of a restore: a window that is wider or taller than its monitor takes the
// monitor's whole size (both sides, as the saved layout no longer fits anyway). None when it
// fits.
std::optional<std::pair<int, int>> fit_to_monitor(int width, int height, int monitor_w,
                                                  int monitor_h);

}  // namespace kl::shell
