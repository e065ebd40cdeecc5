/*
 * Sends window commands by name with JSON arguments and reads their effect back from a fake host.
 * The host holds physical pixels while window state and bounds travel in logical ones, so many
 * expected values are a host value divided or multiplied by the scale. The host's fail_ strings
 * make a call fail with that text and stay set once assigned, so the order of steps inside a test
 * matters.
 */
#include "window/window_fixture.hpp"

namespace kl::testing {
namespace {

using json = nlohmann::json;

class WindowCommands : public WindowFixture {
 protected:
  // Adds "main" in physical pixels and returns a reference to the host's window, so a test can go
  // on to change it. The outer height is 30 more than the inner one, which shows which of the two
  // an answer was taken from.
  FakeWindowHost::Window& main_window(double scale = 1) {
    FakeWindowHost::Window w;
    w.scale = scale;
    w.position = {300, 150};
    w.inner = {1650, 1080};
    w.outer = {1650, 1110};
    return host_.add("main", w);
  }
};

TEST_F(WindowCommands, AlwaysOnTopSetsAndClearsWithoutTouchingTheSetting) {
  main_window();
  EXPECT_EQ(ok("set_always_on_top", R"({"on":true})"), json());
  EXPECT_TRUE(host_.find("main")->on_top);
  EXPECT_EQ(ok("set_always_on_top", R"({"on":false})"), json());
  EXPECT_FALSE(host_.find("main")->on_top);
  EXPECT_FALSE(state_->settings_store.with([](SettingsStore& s) { return s.settings.alwaysOnTop; }).value());
  // From here the host refuses, and its text must appear after the command's fixed prefix.
  host_.fail_on_top = "refused";
  auto e = err("set_always_on_top", R"({"on":true})");
  EXPECT_EQ(e["kind"], "internal");
  EXPECT_EQ(e["message"], "设置窗口置顶失败：refused");
}

TEST_F(WindowCommands, WindowStateIsLogicalAtEveryScale) {
  struct Case {
    double scale;
    json expected;
  };
  // At 1.5, 300 / 1.5 = 200 and 1650 / 1.5 = 1100. The height is the inner one, 1080 / 1.5 = 720;
  // the outer 1110 would give 740.
  const Case cases[] = {
      {1.0, json::parse(R"({"x":300,"y":150,"width":1650,"height":1080,"maximized":false})")},
      {1.5, json::parse(R"({"x":200,"y":100,"width":1100,"height":720,"maximized":false})")},
      {2.0, json::parse(R"({"x":150,"y":75,"width":825,"height":540,"maximized":false})")},
  };
  for (const auto& c : cases) {
    main_window(c.scale);
    EXPECT_EQ(ok("get_window_state"), c.expected) << c.scale;
  }
}

TEST_F(WindowCommands, AMinimisedWindowAnswersItsNormalPositionAndTheSavedSize) {
  auto& w = main_window(2.0);
  w.minimized = true;
  // Windows parks minimised windows at this place. Taken at face value it would answer -16000 at
  // scale 2, so the normal rectangle has to supply the position.
  w.position = {-32000, -32000};
  w.normal = ScreenRect{401, 203, 1000, 800};
  (void)state_->settings_store.with([](SettingsStore& s) {
    // Size and maximised flag must come from here: the normal rectangle would give 500 by 400, the
    // inner size 825 by 540.
    s.settings.window = WindowState{10, 20, 900.0, 650.0, true};
  });
  // 200.5 and 101.5 round half away from zero.
  EXPECT_EQ(ok("get_window_state"),
            json::parse(R"({"x":201,"y":102,"width":900.0,"height":650.0,"maximized":true})"));
}

TEST_F(WindowCommands, AMaximisedWindowAnswersTheSizeItReturnsTo) {
  auto& w = main_window(1.5);
  w.maximized = true;
  w.position = {0, 0};
  w.inner = {2880, 1620};
  // The place to return to is scaled too: 300 / 1.5 = 200, 1200 / 1.5 = 800 and 900 / 1.5 = 600.
  w.normal = ScreenRect{300, 150, 1200, 900};
  EXPECT_EQ(ok("get_window_state"),
            json::parse(R"({"x":200,"y":100,"width":800,"height":600,"maximized":true})"));
  // Without a known normal place it answers what it has.
  w.normal.reset();
  EXPECT_EQ(ok("get_window_state"),
            json::parse(R"({"x":0,"y":0,"width":1920,"height":1080,"maximized":true})"));
}

TEST_F(WindowCommands, APoisonedSettingsStoreFailsTheStateOnly) {
  main_window();
  state_->settings_store.poison();
  // Reading the state needs the settings store even for a window that is not minimised, while
  // pinning the window does not.
  auto e = err("get_window_state");
  EXPECT_EQ(e["message"], "设置存储锁已损坏，请重启应用");
  EXPECT_EQ(ok("set_always_on_top", R"({"on":true})"), json());
}

TEST_F(WindowCommands, SnapToCornerUsesTheWorkAreasTopRight) {
  host_.monitor_list = {test_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
  auto& w = main_window();
  w.position = {100, 100};
  w.outer = {400, 330};
  w.inner = {400, 300};
  EXPECT_EQ(ok("snap_window_to_corner", R"({"width":420,"height":300})"), json());
  // 1920 - 420 = 1500, so the new width counts; the old width of 400 would give 1520.
  EXPECT_EQ(host_.outer_position("main")->x, 1500);
  EXPECT_EQ(host_.outer_position("main")->y, 0);
  EXPECT_EQ(host_.inner_size("main")->width, 420u);
}

TEST_F(WindowCommands, SnapToCornerErrorsAndTheMissingMonitor) {
  main_window();
  // No monitor: resized, not moved.
  EXPECT_EQ(ok("snap_window_to_corner", R"({"width":500,"height":400})"), json());
  EXPECT_EQ(host_.outer_position("main")->x, 300);
  host_.monitor_list = {test_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
  host_.fail_move = "no";
  EXPECT_EQ(err("snap_window_to_corner", R"({"width":500,"height":400})")["message"], "移动窗口失败：no");
  // fail_move is still set, so getting the resize text proves that resizing comes first.
  host_.fail_resize = "too big";
  EXPECT_EQ(err("snap_window_to_corner", R"({"width":500,"height":400})")["message"],
            "调整窗口大小失败：too big");
}

TEST_F(WindowCommands, SetBoundsResizesAndMovesOnlyWhatIsGiven) {
  struct Case {
    const char* args;
    std::vector<std::string> log;
  };
  // The size is applied only when width and height are both above zero, the position only when x
  // and y are both given. Values are scaled by 1.5, so 10 becomes 15 and -10 becomes -15. The last
  // row also fixes the order, size before move.
  const Case cases[] = {
      {R"({"x":10,"y":20,"width":0,"height":500})", {"move main 15,30"}},
      {R"({"x":10,"y":null,"width":800,"height":500})", {"size main 1200x750"}},
      {R"({"width":0,"height":0})", {}},
      {R"({"x":-10,"y":4,"width":800,"height":600})", {"size main 1200x900", "move main -15,6"}},
  };
  for (const auto& c : cases) {
    main_window(1.5);
    host_.log.clear();
    EXPECT_EQ(ok("set_window_bounds", c.args), json()) << c.args;
    EXPECT_EQ(host_.log, c.log) << c.args;
  }
  host_.fail_resize = "x";
  host_.log.clear();
  EXPECT_EQ(err("set_window_bounds", R"({"x":1,"y":2,"width":3,"height":4})")["message"], "调整窗口大小失败：x");
  EXPECT_TRUE(host_.log.empty());  // not moved after a failed resize
}

// Uses call() and looks at ok alone, because only the refusal matters here: a missing argument, a
// negative size and a missing label.
TEST_F(WindowCommands, ArgumentsAreCheckedByTheBridge) {
  main_window();
  EXPECT_FALSE(call("set_always_on_top", R"({})").ok);
  EXPECT_FALSE(call("set_window_bounds", R"({"width":-1,"height":2})").ok);
  EXPECT_FALSE(call("force_close_window", R"({})").ok);
}

}  // namespace
}  // namespace kl::testing
