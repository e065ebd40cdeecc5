/*
 * Pins the arithmetic that places and sizes windows: overlap with monitors, centring, clamping a
 * saved size and fitting to a monitor. The functions take plain numbers, so no window host is
 * needed.
 */
#include <gtest/gtest.h>

#include "platform/window_geometry.hpp"

using namespace kl;

TEST(Geometry, RectMeetsAny) {
  const std::vector<ScreenRect> mons = {{0, 0, 1920, 1080}};
  EXPECT_TRUE(rect_meets_any({100, 100, 800, 600}, mons));
  EXPECT_FALSE(rect_meets_any({1920, 0, 800, 600}, mons));  // touching an edge is off screen
  EXPECT_FALSE(rect_meets_any({-800, 0, 800, 600}, mons));
  // One pixel column is enough: -799 + 800 = 1 reaches into the monitor, while -800 + 800 = 0 only
  // touches it.
  EXPECT_TRUE(rect_meets_any({-799, 0, 800, 600}, mons));
  EXPECT_FALSE(rect_meets_any({0, 0, 10, 10}, {}));
  // The right edge is 2147483000 + 4000000000 = 6147483000, beyond 32 bits, so a sum in a 32-bit
  // type would wrap and miss the overlap.
  EXPECT_TRUE(rect_meets_any({2147483000, 0, 4000000000u, 10}, {{2147483600, 0, 10, 10}}));
}

TEST(Geometry, OnscreenPosition) {
  EXPECT_EQ(onscreen_position({0, 0, 1920, 1080}, 1100, 720), std::pair(410, 180));
  // A window larger than the monitor gets the monitor's own corner, not a negative offset.
  EXPECT_EQ(onscreen_position({1920, 0, 1280, 1024}, 3000, 2000), std::pair(1920, 0));
}

TEST(Geometry, RestoredSize) {
  auto size = [](double w, double h, double mw, double mh, double scale) {
    WindowState s;
    s.width = w;
    s.height = h;
    return restored_size(s, mw, mh, scale);
  };
  // The limit is logical: 1920 / 1.5 = 1280 wide and 1080 / 1.5 = 720 high, so 700 stays.
  EXPECT_EQ(size(5000, 700, 1920, 1080, 1.5), std::pair(1280.0, 700.0));
  EXPECT_EQ(size(100, 100, 1920, 1080, 1.0), std::pair(213.0, 300.0));
  EXPECT_EQ(size(900, 900, 200, 200, 1.0), std::pair(213.0, 300.0));  // tiny monitor
  EXPECT_FALSE(size(0, 700, 1920, 1080, 1.0));
  EXPECT_FALSE(size(800, -1, 1920, 1080, 1.0));
}

TEST(Geometry, FitToMonitorTakesTheWholeMonitorWhenEitherSideIsTooLarge) {
  struct Case {
    int w, h, mw, mh;
    std::optional<std::pair<int, int>> fit;
  };
  const Case cases[] = {
      {1100, 720, 1920, 1080, std::nullopt},
      {1920, 1080, 1920, 1080, std::nullopt},  // exactly the monitor fits
      {2000, 700, 1920, 1080, std::pair(1920, 1080)},
      {800, 1200, 1920, 1080, std::pair(1920, 1080)},
      {3000, 2000, 1280, 1024, std::pair(1280, 1024)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_monitor(c.w, c.h, c.mw, c.mh), c.fit) << c.w << "x" << c.h;
  }
}
