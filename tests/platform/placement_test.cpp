// Where pop-outs and the snap bar go: the arithmetic alone.
#include <gtest/gtest.h>

#include "platform/placement.hpp"

namespace kl {
namespace {

TEST(PopoutRect, RightThenLeftThenCentred) {
  const ScreenRect work{0, 0, 1920, 1040};
  struct {
    ScreenRect main;
    std::uint32_t min;
    ScreenRect want;
  } cases[] = {
      // Room on the right: as wide as the main window at most.
      {{100, 50, 800, 600}, 480, {900, 50, 800, 600}},
      // At the right edge: on the left.
      {{1120, 50, 800, 600}, 480, {320, 50, 800, 600}},
      // No room on either side: centred, as wide as the main window.
      {{400, 50, 1100, 700}, 480, {410, 170, 1100, 700}},
      // 144 DPI: 700 free on the right, 720 on the left: left, 720 wide.
      {{720, 0, 500, 400}, 720, {0, 0, 720, 400}},
      // Taller than the work area: its height, y held inside.
      {{0, -100, 600, 2000}, 480, {600, 0, 600, 1040}},
      // Narrow free room on the right, wide enough for the minimum: at least the minimum.
      {{0, 1000, 1400, 200}, 480, {1400, 840, 520, 200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popout_rect_beside(c.main, work, c.min), c.want)
        << c.main.x << "," << c.main.y << " " << c.main.width << "x" << c.main.height;
  }
  // With 700 on the right only (right edge at 1220): 700 < 720 goes to the left.
  EXPECT_EQ(popout_rect_beside({720, 0, 500, 400}, work, 720).x, 0);
}

TEST(PopoutRect, MinimumWidthByDpi) {
  EXPECT_EQ(popout_min_width(0), 480u);
  EXPECT_EQ(popout_min_width(96), 480u);
  EXPECT_EQ(popout_min_width(120), 600u);
  EXPECT_EQ(popout_min_width(144), 720u);
  EXPECT_EQ(popout_min_width(192), 960u);
}

TEST(SnapBar, SizesAt144Dpi) {
  EXPECT_EQ(snap_bar_outer_size(144, SnapEdge::Left),
            (std::pair<std::uint32_t, std::uint32_t>{75, 222}));
  EXPECT_EQ(snap_bar_inner_size(144, SnapEdge::Left),
            (std::pair<std::uint32_t, std::uint32_t>{45, 162}));
  EXPECT_EQ(snap_bar_margin(144), 30);
  EXPECT_EQ(snap_bar_outer_size(0, SnapEdge::Top),
            (std::pair<std::uint32_t, std::uint32_t>{148, 50}));
  EXPECT_EQ(snap_bar_margin(0), 20);
}

TEST(SnapBar, EdgeNames) {
  EXPECT_EQ(snap_edge_from_setting("top"), SnapEdge::Top);
  EXPECT_EQ(snap_edge_from_setting("right"), SnapEdge::Right);
  for (const char* other : {"left", "bottom", "Top", ""})
    EXPECT_EQ(snap_edge_from_setting(other), SnapEdge::Left);
  EXPECT_EQ(snap_edge_name(SnapEdge::Right), "right");
}

TEST(SnapBar, DockPosition) {
  const ScreenRect work{0, 30, 1920, 1050};
  EXPECT_EQ(dock_position({500, 500, 30, 108}, work, SnapEdge::Left),
            (std::pair<int32_t, int32_t>{0, 500}));
  EXPECT_EQ(dock_position({500, 2000, 30, 108}, work, SnapEdge::Right),
            (std::pair<int32_t, int32_t>{1890, 972}));
  EXPECT_EQ(dock_position({1900, 500, 108, 30}, work, SnapEdge::Top),
            (std::pair<int32_t, int32_t>{1812, 30}));
  EXPECT_EQ(dock_position({-50, 0, 30, 108}, work, SnapEdge::Left),
            (std::pair<int32_t, int32_t>{0, 30}));
}

TEST(SnapBar, NearestEdgeAndTies) {
  const ScreenRect work{0, 0, 1000, 800};
  // Equal distances to left and top: left.
  EXPECT_EQ(nearest_snap_edge(100, 100, 30, work), SnapEdge::Left);
  // Top nearer.
  EXPECT_EQ(nearest_snap_edge(300, 50, 30, work), SnapEdge::Top);
  // Right distance (1000-30-870=100) equal to the smaller other (top 100): not right.
  EXPECT_EQ(nearest_snap_edge(870, 100, 30, work), SnapEdge::Top);
  EXPECT_EQ(nearest_snap_edge(900, 400, 30, work), SnapEdge::Right);
  // Near the bottom: never the bottom edge.
  EXPECT_EQ(nearest_snap_edge(450, 790, 30, work), SnapEdge::Left);
}

}  // namespace
}  // namespace kl
