/*
 * Drives the window event handlers against a fake window host and an in-memory application state,
 * then checks what they did from the host's log, its broadcast events and its exit code. A test
 * typically lists the open windows, fills in settings, popouts or links, and then calls a handler
 * or sends it an event. Shared state sits in stores entered through with, and a store can be
 * poisoned to see what a handler does when that entry fails.
 */
#include "main/window_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/app_state.hpp"
#include "commands/window/main_window.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "platform/fake/recording.hpp"
#include "services/shutdown_watchdog.hpp"
#include "platform/shell/desktop_theme.hpp"

namespace kl {
namespace {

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
    windows.destroy(label);
    // The host logs destroys too, so the log is emptied here and holds only what the handler does
    // next.
    windows.log.clear();
    on_window_event(*state, windows, nullptr, label, WindowEventKind::Destroyed);
  }
  // Adding windows this way leaves the log untouched, which the tests that expect an empty log
  // rely on.
  void open(std::initializer_list<const char*> labels) {
    for (const char* l : labels) windows.add(l);
  }
  std::vector<std::pair<std::string, std::string>> broadcasts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : windows.events()) out.emplace_back(e.name, e.payload);
    return out;
  }
  // Links are appended, so the order of the calls is the order in which a handler meets them.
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

  // The state is given the addresses of sink and opener. Both are declared before it, so they are
  // destroyed after it.
  RecordingEventSink sink;
  RecordingShellOpen opener;
  std::unique_ptr<AppState> state;
  FakeWindowHost windows;
};

TEST_F(WindowHooks, ThemeFollowsTheSettingExactly) {
  struct Case {
    const char* theme;
    bool system_dark;
    bool dark;
  };
  // The match is exact: "Dark" and the empty string give light even when the system is dark, so an
  // unknown value does not fall back to the system setting.
  for (auto c : {Case{"dark", false, true}, Case{"light", true, false}, Case{"system", true, true},
                 Case{"system", false, false}, Case{"Dark", true, false}, Case{"", true, false}}) {
    EXPECT_EQ(shell::theme_is_dark(c.theme, c.system_dark), c.dark) << c.theme << " " << c.system_dark;
  }
}

TEST_F(WindowHooks, SetupAppliesThemeShowsAndRestoresSavedGeometry) {
  windows.monitor_list = {MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}};
  open({"main"});
  windows.system_dark = true;
  (void)state->settings_store.with([](SettingsStore& s) {
    s.settings.theme = "system";
    // The saved 100 by 100 is below the smallest size, so the log shows 213x300. The negative y is
    // kept, as -30 still leaves part of the window on the monitor.
    s.settings.window = WindowState{std::int32_t{40}, std::int32_t{-30}, 100.0, 100.0, true};
  });
  ASSERT_TRUE(setup_main_window(*state, windows));
  // The whole log is compared, so order counts: the theme is set before the window is shown, and
  // maximizing comes after the move and the resize.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"theme main dark", "show main", "move main 40,-30",
                                                   "size main 213x300", "maximize main"}));
  EXPECT_TRUE(*windows.find("main")->dark);
}

TEST_F(WindowHooks, ReopenBuildsMainWithTheFilesOnlyWhenItIsGone) {
  windows.monitor_list = {MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}};
  open({"main"});
  reopen_main_window(*state, windows, {"/tmp/a.txt"});
  // While main exists the call neither touches a window nor stores the files.
  EXPECT_TRUE(windows.log.empty());
  EXPECT_TRUE(state->launch_files.with([](auto& v) { return v; })->empty());
  windows.destroy("main");
  windows.log.clear();
  (void)state->settings_store.with([](SettingsStore& s) { s.settings.theme = "dark"; });
  reopen_main_window(*state, windows, {"/tmp/a.txt"});
  // A new main window gets its files through launch_files, whereas a running one is sent an event,
  // as the second-instance test shows.
  EXPECT_EQ(*state->launch_files.with([](auto& v) { return v; }), std::vector<std::string>{"/tmp/a.txt"});
  // Guards the indexing below. Only the first three entries and the last are fixed, so steps
  // between showing and focusing may change freely.
  ASSERT_GE(windows.log.size(), 3u);
  EXPECT_EQ(windows.log[0], "create main");
  EXPECT_EQ(windows.log[1], "theme main dark");
  EXPECT_EQ(windows.log[2], "show main");
  EXPECT_EQ(windows.log.back(), "focus main");
  const auto& o = windows.find("main")->options;
  EXPECT_EQ(o.page, "index.html");
  EXPECT_EQ(o.title, "Kestrolane");
  EXPECT_EQ(o.min_width, 213);
  EXPECT_EQ(o.min_height, 300);
}

TEST_F(WindowHooks, SecondInstanceBringsMainToTheFrontAndSendsItsFiles) {
  windows.monitor_list = {MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}};
  open({"main"});
  on_second_instance(*state, windows, {});
  // Without files nothing is broadcast, so the page never receives an empty list.
  EXPECT_TRUE(windows.events().empty());
  on_second_instance(*state, windows, {"/tmp/x y.txt"});
  ASSERT_EQ(windows.events().size(), 1u);
  EXPECT_EQ(windows.events()[0].name, "sm://open-files");
  EXPECT_EQ(windows.events()[0].payload, R"(["/tmp/x y.txt"])");
  EXPECT_NE(std::find(windows.log.begin(), windows.log.end(), "raise main"), windows.log.end());
}

TEST_F(WindowHooks, SetupWithoutMainDoesNothingAndPoisonedSettingsFail) {
  // A missing main window counts as success, not as an error.
  EXPECT_TRUE(setup_main_window(*state, windows));
  EXPECT_TRUE(windows.log.empty());

  open({"main"});
  state->settings_store.poison();
  auto r = setup_main_window(*state, windows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "设置锁损坏");
  // The settings are read before any window is touched, so a failure leaves the window as it was.
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(WindowHooks, PopoutLabels) {
  // The hyphen is part of the prefix, and nothing has to follow it.
  EXPECT_TRUE(is_popout_label("popout-"));
  EXPECT_TRUE(is_popout_label("popout-1a"));
  EXPECT_FALSE(is_popout_label("popout"));
  EXPECT_FALSE(is_popout_label("main"));
}

TEST_F(WindowHooks, ClosingMainTakesTheSnapBarAndEndsTheProgram) {
  open({"main", "snapbar"});
  destroyed("main");
  EXPECT_EQ(windows.log, (std::vector<std::string>{"destroy snapbar"}));
  EXPECT_EQ(windows.exit_code(), 0);
}

TEST_F(WindowHooks, ClosingAPopoutRemovesPayloadAndLinksInOrderWithoutExit) {
  open({"main", "popout-a"});
  (void)state->popouts.with([](auto& m) {
    m["popout-a"].text = "a";
    m["popout-b"].text = "b";
  });
  // A link goes when either of its ends is the closed window: l1 by its target and l3 by its
  // source. l2 joins two other windows and stays.
  add_link("l1", "main", "popout-a");
  add_link("l2", "main", "popout-b");
  add_link("l3", "popout-a", "main");
  destroyed("popout-a");
  EXPECT_EQ(link_ids(), (std::vector<std::string>{"l2"}));
  ASSERT_EQ(broadcasts().size(), 2u);
  EXPECT_EQ(broadcasts()[0], (std::pair<std::string, std::string>{"sm://link-removed", R"({"id":"l1"})"}));
  EXPECT_EQ(broadcasts()[1], (std::pair<std::string, std::string>{"sm://link-removed", R"({"id":"l3"})"}));
  (void)state->popouts.with([](auto& m) {
    EXPECT_FALSE(m.contains("popout-a"));
    EXPECT_TRUE(m.contains("popout-b"));
  });
  EXPECT_FALSE(windows.exit_code());
}

TEST_F(WindowHooks, LastPopoutAfterMainEndsTheProgramEvenWithTheSnapBar) {
  // With no main window and no other popout left, the snap bar alone does not keep the program
  // running.
  open({"popout-x", "snapbar"});
  destroyed("popout-x");
  EXPECT_EQ(windows.exit_code(), 0);
}

TEST_F(WindowHooks, ClosingMainWithPopoutsKeepsRunningAndASnapBarCloseEndsNothing) {
  open({"main", "popout-x"});
  destroyed("main");
  EXPECT_FALSE(windows.exit_code());
  // popout-x is still listed from above, so main and a popout both remain when the snap bar
  // closes.
  open({"main", "snapbar"});
  destroyed("snapbar");
  EXPECT_FALSE(windows.exit_code());
}

TEST_F(WindowHooks, PoisonedLinksSkipThatStepOnly) {
  open({"popout-a"});
  state->links.poison();
  destroyed("popout-a");
  EXPECT_TRUE(windows.events().empty());
  // The links cannot be read, so no removal is broadcast, yet the later check for the last window
  // still runs and ends the program.
  EXPECT_EQ(windows.exit_code(), 0);
}

TEST_F(WindowHooks, CloseRequestReplacesTheWatch) {
  on_window_event(*state, windows, nullptr, "main", WindowEventKind::CloseRequested);
  on_window_event(*state, windows, nullptr, "popout-1", WindowEventKind::CloseRequested);
  (void)state->shutdown.with([](std::optional<ShutdownWatch>& w) {
    // ASSERT_TRUE returns from the lambda only, which keeps the dereferences below from running on
    // an empty slot.
    ASSERT_TRUE(w);
    // There is one slot for the watch, and the later request overwrites the one for main.
    EXPECT_EQ(w->label, "popout-1");
    EXPECT_FALSE(w->heartbeat);
  });
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
}  // namespace kl
