#include "main/window_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/app_state.hpp"
#include "platform/fake/recording.hpp"
#include "platform/shell/desktop_theme.hpp"

namespace kl {
namespace {

// Windows as a set of labels; every operation is recorded.
class FakeWindows final : public ShellWindows {
 public:
  std::set<std::string> open;
  bool system_dark = false;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<shell::WindowState> geometry;
  std::optional<int> exit_code;

  bool has_window(const std::string& l) const override { return open.contains(l); }
  std::vector<std::string> labels() const override { return {open.begin(), open.end()}; }
  void show(const std::string& l) override { log.push_back("show " + l); }
  void destroy(const std::string& l) override {
    log.push_back("destroy " + l);
    open.erase(l);
  }
  void apply_theme(const std::string& l, bool dark) override {
    log.push_back(std::string("theme ") + l + (dark ? " dark" : " light"));
  }
  bool system_prefers_dark() const override { return system_dark; }
  void restore_geometry(const std::string& l, const shell::WindowState& s) override {
    log.push_back("geometry " + l);
    geometry = s;
  }
  void emit(std::string_view e, std::string payload) override { events.emplace_back(e, payload); }
  void exit(int code) override { exit_code = code; }
};

class WindowHooks : public ::testing::Test {
 protected:
  WindowHooks() {
    SettingsStore settings;
    settings.data_dir = "/nonexistent-kl-data";
    state = std::make_unique<AppState>(DataDir{"/nonexistent-kl-data", true, false}, settings,
                                       std::vector<std::string>{}, AppServices{&sink, &opener});
  }
  // The window was destroyed: the shell no longer lists it, then tells the handler.
  void destroyed(const std::string& label) {
    windows.open.erase(label);
    on_window_event(*state, windows, label, WindowEventKind::Destroyed);
  }
  void add_link(std::string id, std::string from, std::string to) {
    WindowLink link;
    link.id = std::move(id);
    link.sourceLabel = std::move(from);
    link.targetLabel = std::move(to);
    (void)state->links.with([&](auto& v) { v.push_back(std::move(link)); });
  }
  std::vector<std::string> link_ids() {
    std::vector<std::string> out;
    (void)state->links.with([&](auto& v) {
      for (auto& l : v) out.push_back(l.id);
    });
    return out;
  }

  RecordingEventSink sink;
  RecordingShellOpen opener;
  std::unique_ptr<AppState> state;
  FakeWindows windows;
};

TEST_F(WindowHooks, ThemeFollowsTheSettingExactly) {
  struct Case {
    const char* theme;
    bool system_dark;
    bool dark;
  };
  for (auto c : {Case{"dark", false, true}, Case{"light", true, false}, Case{"system", true, true},
                 Case{"system", false, false}, Case{"Dark", true, false}, Case{"", true, false}}) {
    EXPECT_EQ(shell::theme_is_dark(c.theme, c.system_dark), c.dark) << c.theme << " " << c.system_dark;
  }
}

TEST_F(WindowHooks, SetupAppliesThemeShowsAndRestoresSavedGeometry) {
  windows.open = {"main"};
  windows.system_dark = true;
  (void)state->settings_store.with([](SettingsStore& s) {
    s.settings.theme = "system";
    s.settings.window = WindowState{std::int32_t{40}, std::int32_t{-30}, 100.0, 100.0, true};
  });
  ASSERT_TRUE(setup_main_window(*state, windows));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"theme main dark", "show main", "geometry main"}));
  ASSERT_TRUE(windows.geometry);
  EXPECT_EQ(windows.geometry->x, 40);
  EXPECT_EQ(windows.geometry->y, -30);
  EXPECT_EQ(windows.geometry->width, 100.0);
  EXPECT_TRUE(windows.geometry->maximized);
  // The shell keeps the size between the minimum and the monitor.
  auto size = shell::restored_size(*windows.geometry, 1920, 1080, 1.0);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, 213);
  EXPECT_EQ(size->second, 300);
}

TEST_F(WindowHooks, SetupWithoutMainDoesNothingAndPoisonedSettingsFail) {
  EXPECT_TRUE(setup_main_window(*state, windows));
  EXPECT_TRUE(windows.log.empty());

  windows.open = {"main"};
  state->settings_store.poison();
  auto r = setup_main_window(*state, windows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "设置锁损坏");
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(WindowHooks, PopoutLabels) {
  EXPECT_TRUE(is_popout_label("popout-"));
  EXPECT_TRUE(is_popout_label("popout-1a"));
  EXPECT_FALSE(is_popout_label("popout"));
  EXPECT_FALSE(is_popout_label("main"));
}

TEST_F(WindowHooks, ClosingMainTakesTheSnapBarAndEndsTheProgram) {
  windows.open = {"main", "snapbar"};
  destroyed("main");
  EXPECT_EQ(windows.log, (std::vector<std::string>{"destroy snapbar"}));
  EXPECT_EQ(windows.exit_code, 0);
}

TEST_F(WindowHooks, ClosingAPopoutRemovesPayloadAndLinksInOrderWithoutExit) {
  windows.open = {"main", "popout-a"};
  (void)state->popouts.with([](auto& m) {
    m["popout-a"] = nlohmann::json{{"tab", 1}};
    m["popout-b"] = nlohmann::json{{"tab", 2}};
  });
  add_link("l1", "main", "popout-a");
  add_link("l2", "main", "popout-b");
  add_link("l3", "popout-a", "main");
  destroyed("popout-a");
  EXPECT_EQ(link_ids(), (std::vector<std::string>{"l2"}));
  ASSERT_EQ(windows.events.size(), 2u);
  EXPECT_EQ(windows.events[0], (std::pair<std::string, std::string>{"sm://link-removed", R"({"id":"l1"})"}));
  EXPECT_EQ(windows.events[1], (std::pair<std::string, std::string>{"sm://link-removed", R"({"id":"l3"})"}));
  (void)state->popouts.with([](auto& m) {
    EXPECT_FALSE(m.contains("popout-a"));
    EXPECT_TRUE(m.contains("popout-b"));
  });
  EXPECT_FALSE(windows.exit_code);
}

TEST_F(WindowHooks, LastPopoutAfterMainEndsTheProgramEvenWithTheSnapBar) {
  windows.open = {"popout-x", "snapbar"};
  destroyed("popout-x");
  EXPECT_EQ(windows.exit_code, 0);
}

TEST_F(WindowHooks, ClosingMainWithPopoutsKeepsRunningAndASnapBarCloseEndsNothing) {
  windows.open = {"main", "popout-x"};
  destroyed("main");
  EXPECT_FALSE(windows.exit_code);
  windows.open = {"main", "snapbar"};
  destroyed("snapbar");
  EXPECT_FALSE(windows.exit_code);
}

TEST_F(WindowHooks, PoisonedLinksSkipThatStepOnly) {
  windows.open = {"popout-a"};
  state->links.poison();
  destroyed("popout-a");
  EXPECT_TRUE(windows.events.empty());
  EXPECT_EQ(windows.exit_code, 0);
}

TEST_F(WindowHooks, CloseRequestReplacesTheWatch) {
  on_window_event(*state, windows, "main", WindowEventKind::CloseRequested);
  on_window_event(*state, windows, "popout-1", WindowEventKind::CloseRequested);
  (void)state->shutdown.with([](std::optional<ShutdownWatch>& w) {
    ASSERT_TRUE(w);
    EXPECT_EQ(w->label, "popout-1");
    EXPECT_FALSE(w->heartbeat);
  });
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
}  // namespace kl
