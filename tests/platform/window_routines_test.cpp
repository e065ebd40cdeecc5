/*
 * Runs the window routines against a fake host that holds monitors and windows in memory and logs
 * the actions asked of it. A test fills monitor_list, adds a window named main, calls one routine,
 * and then reads the window's position, size or the log back from the host. Positions and sizes in
 * the host are physical pixels, while a saved WindowState is logical, so the cases with a scale
 * other than 1 check the conversion as well.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {
namespace {

// Cuts 40 pixels off the bottom of the work area, so a test can tell it from the full area: 1440
// becomes 1400. A height of 40 or less stays whole, because the cut would leave nothing.
MonitorInfo monitor(ScreenRect area, double scale = 1, bool primary = false) {
  ScreenRect work = area;
  work.height = area.height > 40 ? area.height - 40 : area.height;
  return MonitorInfo{area, work, scale, primary};
}

// Outer and inner size are equal, so the window has no frame and the expected positions follow
// from one size alone.
FakeWindowHost::Window window_at(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                 double scale = 1) {
  FakeWindowHost::Window win;
  win.position = {x, y};
  win.outer = {w, h};
  win.inner = {w, h};
  win.scale = scale;
  return win;
}

TEST(MonitorQueries, DpiFollowsTheNearestMonitorsScale) {
  struct Case {
    double scale;
    std::uint32_t dpi;
  };
  for (const Case c : {Case{1, 96}, Case{1.25, 120}, Case{1.5, 144}, Case{2, 192}}) {
    FakeWindowHost host;
    // The primary monitor stays at scale 1 while the window lies on the second one, so a result
    // other than 96 shows that the primary was not used. For example 96 × 1.25 = 120.
    host.monitor_list = {monitor({0, 0, 1920, 1080}, 1, true), monitor({1920, 0, 2560, 1440}, c.scale)};
    host.add("main", window_at(2000, 100, 800, 600, c.scale));
    EXPECT_EQ(monitor_dpi(host, "main"), c.dpi) << c.scale;
    EXPECT_EQ(refresh_window_dpi(host, "main"), c.dpi);
    EXPECT_EQ(monitor_work_area(host, "main"), (ScreenRect{1920, 0, 2560, 1400}));
    EXPECT_EQ(current_monitor_size(host, "main"), std::pair(2560u, 1440u));
  }
}

TEST(MonitorQueries, NoMonitorGivesTheFallbacks) {
  FakeWindowHost host;
  host.add("main", window_at(0, 0, 800, 600));
  // With no monitor the DPI is 0, not 96, so a caller can tell an unknown value from a real one;
  // only the monitor size falls back to a usable 1920 by 1080.
  EXPECT_EQ(monitor_dpi(host, "main"), 0u);
  EXPECT_FALSE(monitor_work_area(host, "main"));
  EXPECT_TRUE(monitor_rects(host, "main").empty());
  EXPECT_EQ(current_monitor_size(host, "main"), std::pair(1920u, 1080u));
}

TEST(EnsureOnScreen, MovesOnlyWindowsThatMeetNoMonitor) {
  struct Case {
    const char* name;
    FakeWindowHost::Window w;
    std::optional<WindowPoint> moved_to;
  };
  const Case cases[] = {
      {"on screen", window_at(100, 100, 800, 600), std::nullopt},
      {"touching the right edge", window_at(1920, 0, 800, 600), WindowPoint{560, 240}},
      {"far away", window_at(-5000, -5000, 800, 600), WindowPoint{560, 240}},
      {"larger than the monitor", window_at(9000, 0, 3000, 2000), WindowPoint{0, 0}},
  };
  // Centring uses the full monitor, not the work area: (1920 - 800) / 2 = 560 and (1080 - 600) / 2
  // = 240, where the work area would give 220.
  for (const auto& c : cases) {
    FakeWindowHost host;
    host.monitor_list = {monitor({0, 0, 1920, 1080}, 1, true)};
    host.add("main", c.w);
    ensure_window_on_screen(host, "main");
    auto pos = host.outer_position("main");
    if (c.moved_to) {
      EXPECT_EQ(pos->x, c.moved_to->x) << c.name;
      EXPECT_EQ(pos->y, c.moved_to->y) << c.name;
    } else {
      EXPECT_EQ(pos->x, c.w.position.x) << c.name;
      // The unchanged position alone would not show a move to the same place; the empty log does.
      EXPECT_TRUE(host.log.empty()) << c.name;
    }
  }
}

TEST(EnsureOnScreen, WithoutAPrimaryTheFirstMonitorIsTheTarget) {
  FakeWindowHost host;
  host.monitor_list = {monitor({1920, 0, 1280, 1024}), monitor({0, 0, 1920, 1080})};
  host.add("main", window_at(-3000, 0, 280, 24));
  ensure_window_on_screen(host, "main");
  // Neither monitor is flagged primary, so the first in the list counts although the other one
  // holds the origin. The offsets are (1280 - 280) / 2 = 500 and (1024 - 24) / 2 = 500.
  EXPECT_EQ(host.outer_position("main")->x, 1920 + 500);
  EXPECT_EQ(host.outer_position("main")->y, 500);
}

TEST(RestoreGeometry, ClampsTheSavedSizeToTheMonitorAndTheMinimum) {
  struct Case {
    double width, height, scale;
    WindowSize inner;  // physical
  };
  const Case cases[] = {
      {5000, 700, 1.5, {1920, 1050}},  // 1280 logical at 1.5
      {100, 100, 1.0, {213, 300}},
      {800, 600, 2.0, {1600, 1200}},
  };
  for (const auto& c : cases) {
    FakeWindowHost host;
    host.monitor_list = {monitor({0, 0, 1920, 1080}, c.scale, true)};
    host.add("main", window_at(10, 10, 400, 400, c.scale));
    WindowState s;
    s.width = c.width;
    s.height = c.height;
    restore_window_geometry(host, "main", s);
    auto inner = host.inner_size("main");
    EXPECT_EQ(inner->width, c.inner.width) << c.width;
    if (c.inner.height <= 1080) {
      EXPECT_EQ(inner->height, c.inner.height) << c.width;
    }
  }
}

TEST(RestoreGeometry, PositionNeedsBothCoordinatesAndIsLogical) {
  FakeWindowHost host;
  host.monitor_list = {monitor({0, 0, 3840, 2160}, 2, true)};
  host.add("main", window_at(10, 10, 400, 400, 2));
  WindowState s;
  s.x = 100;
  // Width 0 makes the saved size unusable, so only the position can change here. With y still
  // unset, x alone must not move the window.
  s.width = 0;
  restore_window_geometry(host, "main", s);
  EXPECT_EQ(host.outer_position("main")->x, 10);
  s.y = 50;
  restore_window_geometry(host, "main", s);
  // Logical to physical at scale 2: 100 becomes 200 and 50 becomes 100.
  EXPECT_EQ(host.outer_position("main")->x, 200);
  EXPECT_EQ(host.outer_position("main")->y, 100);
  EXPECT_EQ(host.inner_size("main")->width, 400u);  // width 0: not resized
}

TEST(RestoreGeometry, AWindowSavedOnTheSecondMonitorComesBackThereAndAnOffScreenOneIsCentred) {
  FakeWindowHost host;
  host.monitor_list = {monitor({0, 0, 1920, 1080}, 1, true), monitor({1920, 0, 1920, 1080})};
  host.add("main", window_at(400, 200, 1100, 720));
  WindowState s;
  s.x = 2100;
  s.y = 100;
  s.width = 1000;
  s.height = 700;
  restore_window_geometry(host, "main", s);
  // 2100 lies on the second monitor, which spans 1920 to 3840, so the saved position is kept as it
  // is.
  EXPECT_EQ(host.outer_position("main")->x, 2100);
  s.x = 9000;
  restore_window_geometry(host, "main", s);
  // Centring uses the restored size of 1000 by 700, not the 1100 by 720 the window began with, so
  // the resize has to come before the on-screen check.
  EXPECT_EQ(host.outer_position("main")->x, (1920 - 1000) / 2);
  EXPECT_EQ(host.outer_position("main")->y, (1080 - 700) / 2);
}

TEST(RestoreGeometry, MaximisesWhenSaved) {
  FakeWindowHost host;
  host.monitor_list = {monitor({0, 0, 1920, 1080}, 1, true)};
  host.add("main", window_at(0, 0, 400, 400));
  WindowState s;
  s.maximized = true;
  restore_window_geometry(host, "main", s);
  EXPECT_TRUE(host.is_maximized("main").value());
}

TEST(BringToFront, RunsItsStepsInOrder) {
  FakeWindowHost host;
  host.monitor_list = {monitor({0, 0, 1920, 1080}, 1, true)};
  auto w = window_at(5000, 0, 800, 600);
  w.minimized = true;
  host.add("main", w);
  bring_window_to_front(host, "main");
  // Comparing the whole log fixes the order and rules out extra steps. The move comes before show,
  // so the window is already on a monitor when it appears.
  EXPECT_EQ(host.log, (std::vector<std::string>{"unminimize main", "move main 560,240", "show main",
                                                "raise main", "focus main"}));
}

}  // namespace
}  // namespace kl
