/*
 * Runs the close watchdog on a clock that jumps instead of waiting, with hooks that only record,
 * then the shutdown commands and window events against a fake host. A watch holds a window label,
 * a start time and perhaps a heartbeat. The watchdog sleeps, checks the watch, and after too long
 * a silence asks the user, then forces the close or leaves it alone. The watch is shared state
 * behind a lock that a test can poison. Tests that call the loop directly arm the watch first,
 * because a loop that finds no watch for its own label simply ends.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "main/window_hooks.hpp"
#include "services/shutdown_watchdog.hpp"
#include "window/window_fixture.hpp"

namespace kl::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Time that moves only when the watchdog sleeps; each sleep runs the test's hook first.
class FakeClock final : public WatchClock {
 public:
  WatchTime now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) const override {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    // The lock is released by now, as it must be: now() takes the same std::mutex, which a thread
    // cannot lock twice. The hook sees the time after the step, so it can act at an exact second.
    if (on_sleep) on_sleep(now());
    return !stop.stop_requested();
  }
  std::function<void(WatchTime)> on_sleep;
  // Far from zero, so a real reading cannot be mistaken for a default WatchTime{}.
  static WatchTime start() { return WatchTime{} + 1000h; }

 private:
  mutable std::mutex mu_;
  // Mutable because the clock's methods are const while sleeping still has to move the time.
  mutable WatchTime now_ = start();
};

// Plays the user and the window system. The hooks capture this, so a Recorder must outlive every
// watchdog that holds them; the threaded tests declare it before the ShutdownWatchdogs for that
// reason.
struct Recorder {
  std::vector<std::string> asked;          // titles
  std::vector<std::string> forced;         // labels
  int hard_exits = 0;
  bool exit_started = false;
  // The default is a No, so a test has to set true to see force_close called.
  std::optional<bool> answer = false;
  std::set<std::string> windows = {"main"};

  WatchdogHooks hooks() {
    WatchdogHooks h;
    h.window_exists = [this](const std::string& l) { return windows.contains(l); };
    h.window_title = [](const std::string& l) -> std::optional<std::string> {
      if (l == "untitled") return std::nullopt;
      return "Title of " + l;
    };
    h.ask = [this](const std::string& title, std::stop_token) {
      asked.push_back(title);
      return answer;
    };
    h.force_close = [this](const std::string& l) { forced.push_back(l); };
    h.exit_started = [this] { return exit_started; };
    h.hard_exit = [this] { ++hard_exits; };
    return h;
  }
};

// Silence counts from the heartbeat if there is one, otherwise from the start. With a heartbeat at
// t0 + 20 s, a check at t0 + 45 s sees 25 s and waits, while one at t0 + 50 s sees 30 s and asks.
// The limit is inclusive: 29.999 s waits, 30 s asks.
TEST(CloseWatch, OneCheckFollowsTheWatch) {
  const WatchTime t0 = FakeClock::start();
  struct Case {
    const char* name;
    std::optional<ShutdownWatch> watch;
    std::string label;
    WatchTime now;
    bool window_open;
    WatchCheck expected;
    // Whether the check itself must empty the watch. It does so when it asks and when the window
    // is gone; a watch with another label stays, as it belongs to another window's thread.
    bool cleared;
  };
  const Case cases[] = {
      {"no watch", std::nullopt, "main", t0 + 60s, true, WatchCheck::End, false},
      {"another window's", ShutdownWatch{"popout-1", t0, {}}, "main", t0 + 60s, true, WatchCheck::End, false},
      {"window gone", ShutdownWatch{"main", t0, {}}, "main", t0 + 1s, false, WatchCheck::End, true},
      {"29.999 s", ShutdownWatch{"main", t0, {}}, "main", t0 + 29999ms, true, WatchCheck::Wait, false},
      {"30 s", ShutdownWatch{"main", t0, {}}, "main", t0 + 30s, true, WatchCheck::Ask, true},
      {"25 s after a heartbeat", ShutdownWatch{"main", t0, t0 + 20s}, "main", t0 + 45s, true, WatchCheck::Wait, false},
      {"30 s after a heartbeat", ShutdownWatch{"main", t0, t0 + 20s}, "main", t0 + 50s, true, WatchCheck::Ask, true},
      {"clock before the reference", ShutdownWatch{"main", t0 + 10s, {}}, "main", t0, true, WatchCheck::Wait, false},
  };
  for (const auto& c : cases) {
    CloseWatch watch("poisoned", c.watch);
    auto exists = [&](const std::string&) { return c.window_open; };
    EXPECT_EQ(check_close_watch(watch, c.label, c.now, exists), c.expected) << c.name;
    const bool has = watch.with([](auto& w) { return w.has_value(); }).value();
    EXPECT_EQ(has, c.watch.has_value() && !c.cleared) << c.name;
  }
  CloseWatch poisoned("poisoned", ShutdownWatch{"main", t0, {}});
  // Label, open window and 60 s of silence would give Ask; the poisoned lock alone turns that into
  // End.
  poisoned.poison();
  EXPECT_EQ(check_close_watch(poisoned, "main", t0 + 60s, [](auto&) { return true; }), WatchCheck::End);
}

TEST(Watchdog, HeartbeatsEveryTwoSecondsAreNeverQuestioned) {
  CloseWatch watch("poisoned");
  FakeClock clock;
  Recorder rec;
  arm_close_watch(watch, "main", clock.now());
  // Plays the page, on the same thread as the loop. Heartbeats at even seconds keep the silence
  // far below 30 s. Clearing the watch at 600 s is also what lets the loop return, since the
  // heartbeats would otherwise keep it waiting forever.
  clock.on_sleep = [&](WatchTime now) {
    const auto elapsed = now - FakeClock::start();
    if (elapsed % 2s == 0s) (void)watch.with([&](auto& w) { if (w) w->heartbeat = now; });
    if (elapsed >= 600s) (void)watch.with([](auto& w) { w.reset(); });  // the page finished
  };
  shutdown_watchdog(watch, "main", clock, rec.hooks(), std::stop_token());
  EXPECT_TRUE(rec.asked.empty());
}

TEST(Watchdog, SilenceAsksOnceAtThirtySecondsAndNoLetsTheCloseGoOn) {
  CloseWatch watch("poisoned");
  FakeClock clock;
  Recorder rec;
  arm_close_watch(watch, "main", clock.now());
  WatchTime asked_at{};
  rec.answer = false;
  auto hooks = rec.hooks();
  auto ask = hooks.ask;
  // Notes the fake time of the question, then passes it on. The recorder's function was copied out
  // first because this assignment replaces it.
  hooks.ask = [&](const std::string& t, std::stop_token s) {
    asked_at = clock.now();
    return ask(t, s);
  };
  shutdown_watchdog(watch, "main", clock, hooks, std::stop_token());
  EXPECT_EQ(rec.asked, std::vector<std::string>{"Title of main"});
  // Can be compared exactly, since fake time stands still outside sleep_for.
  EXPECT_EQ(asked_at - FakeClock::start(), 30s);
  EXPECT_TRUE(rec.forced.empty());
  // The check that led to the question emptied the watch, so after a No nothing is armed until
  // another close request.
  EXPECT_FALSE(watch.with([](auto& w) { return w.has_value(); }).value());
}

// A Yes calls force_close in each case. What follows depends on the label: "main" without a
// started exit leads to one hard_exit, and "main" with a started exit to none. A popout leads to
// none although exit_started stays false, because closing it need not end the program.
TEST(Watchdog, YesForcesTheCloseAndAStuckLoopEndsTheProcess) {
  struct Case {
    std::string label;
    bool loop_runs_exit;
    int hard_exits;
  };
  for (const auto& c : {Case{"main", true, 0}, Case{"main", false, 1}, Case{"popout-x", false, 0}}) {
    CloseWatch watch("poisoned");
    FakeClock clock;
    Recorder rec;
    rec.windows = {c.label};
    rec.answer = true;
    rec.exit_started = c.loop_runs_exit;
    arm_close_watch(watch, c.label, clock.now());
    shutdown_watchdog(watch, c.label, clock, rec.hooks(), std::stop_token());
    EXPECT_EQ(rec.forced, std::vector<std::string>{c.label});
    EXPECT_EQ(rec.hard_exits, c.hard_exits) << c.label << " " << c.loop_runs_exit;
  }
}

TEST(Watchdog, AnUnreadableTitleIsTheLabel) {
  CloseWatch watch("poisoned");
  FakeClock clock;
  Recorder rec;
  rec.windows = {"untitled"};
  arm_close_watch(watch, "untitled", clock.now());
  shutdown_watchdog(watch, "untitled", clock, rec.hooks(), std::stop_token());
  EXPECT_EQ(rec.asked, std::vector<std::string>{"untitled"});
}

TEST(Watchdog, TheQuestionsTextIsFixed) {
  EXPECT_EQ(kCloseQuestionCaption, "Kestrolane —— 关闭没有响应");
  const std::string body = close_question_body("Kestrolane");
  EXPECT_TRUE(body.starts_with("「Kestrolane」的关闭请求迟迟没有完成。\n\n可能是保存仍在进行"));
  EXPECT_TRUE(body.ends_with("要强制退出吗？\n（选「否」继续等待；稍后再点一次关闭，会重新弹出本提示）"));
}

TEST(Watchdogs, ANewCloseRequestReplacesTheWatchAndTheOldThreadEnds) {
  CloseWatch watch("poisoned");
  Recorder rec;
  rec.windows = {"main", "popout-1"};
  auto slow = std::make_shared<SteadyWatchClock>();
  {
    ShutdownWatchdogs dogs(watch, slow, rec.hooks());
    arm_close_watch(watch, "main", slow->now());
    dogs.start("main");
    arm_close_watch(watch, "popout-1", slow->now());
    dogs.start("popout-1");
    EXPECT_EQ(dogs.running(), 2u);
    // Within a second or two the thread for "main" finds the watch is not its own.
    for (int i = 0; i < 100 && dogs.running() > 1; ++i) std::this_thread::sleep_for(50ms);
    // The wait above gives up after 100 × 50 ms = 5 s, so a thread that does not end fails here
    // instead of hanging the test.
    EXPECT_EQ(dogs.running(), 1u);
  }  // destruction stops and joins the thread still waiting
  // Read only after the block has joined the threads, as Recorder has no lock of its own.
  EXPECT_TRUE(rec.asked.empty());
}

class ShutdownCommands : public WindowFixture {};

TEST_F(ShutdownCommands, HeartbeatAndCancelActOnTheArmedWatch) {
  EXPECT_EQ(ok("shutdown_heartbeat"), json());  // nothing armed: nothing happens
  EXPECT_FALSE(state_->shutdown.with([](auto& w) { return w.has_value(); }).value());
  arm_close_watch(state_->shutdown, "popout-1", std::chrono::steady_clock::now());
  EXPECT_EQ(ok("shutdown_heartbeat"), json());
  // Using w-> unchecked relies on the watch armed above still being there after the heartbeat.
  EXPECT_TRUE(state_->shutdown.with([](auto& w) { return w->heartbeat.has_value(); }).value());
  EXPECT_EQ(ok("cancel_shutdown_watchdog"), json());
  EXPECT_FALSE(state_->shutdown.with([](auto& w) { return w.has_value(); }).value());
  // With the lock poisoned both commands still answer null, not an error.
  state_->shutdown.poison();
  EXPECT_EQ(ok("shutdown_heartbeat"), json());
  EXPECT_EQ(ok("cancel_shutdown_watchdog"), json());
}

TEST_F(ShutdownCommands, FinishExitsWithMainAloneAndOtherwiseClosesMain) {
  host_.add("main");
  EXPECT_EQ(ok("finish_shutdown"), json());
  EXPECT_EQ(host_.exit_code(), 0);
}

TEST_F(ShutdownCommands, FinishWithAPopoutOpenKeepsTheProgram) {
  host_.add("main");
  host_.add("popout-x");
  // Passes the host's notice of a destroyed window to the event handler, so that whatever follows
  // a closed window runs too. The nullptr stands where a ShutdownWatchdogs would go.
  host_.on_destroyed = [this](const std::string& l) {
    on_window_event(*state_, host_, nullptr, l, WindowEventKind::Destroyed);
  };
  EXPECT_EQ(ok("finish_shutdown"), json());
  EXPECT_FALSE(host_.has_window("main"));
  EXPECT_TRUE(host_.has_window("popout-x"));
  // An empty exit code means no exit was requested, which is not the same as an exit with code 0.
  EXPECT_FALSE(host_.exit_code());
}

// Unlike the popout above, the bar does not keep the program running: it goes after main, and the
// exit follows.
TEST_F(ShutdownCommands, FinishWithTheSnapBarClosesMainThenTheBarAndExits) {
  host_.add("main");
  host_.add("snapbar");
  host_.on_destroyed = [this](const std::string& l) {
    on_window_event(*state_, host_, nullptr, l, WindowEventKind::Destroyed);
  };
  EXPECT_EQ(ok("finish_shutdown"), json());
  EXPECT_FALSE(host_.has_window("snapbar"));
  EXPECT_EQ(host_.exit_code(), 0);
}

TEST_F(ShutdownCommands, ForceCloseExitsForMainAndDestroysOthers) {
  host_.add("main");
  host_.add("popout-x");
  // A label without a window is answered like a success and leads to no exit.
  EXPECT_EQ(ok("force_close_window", R"({"label":"popout-gone"})"), json());
  EXPECT_FALSE(host_.exit_code());
  EXPECT_EQ(ok("force_close_window", R"({"label":"popout-x"})"), json());
  EXPECT_FALSE(host_.has_window("popout-x"));
  EXPECT_FALSE(host_.exit_code());
  // Keeps a second window open, so the exit below cannot come from main being the last one.
  host_.add("popout-y");
  EXPECT_EQ(ok("force_close_window", R"({"label":"main"})"), json());
  EXPECT_EQ(host_.exit_code(), 0);  // even with another window open
}

TEST_F(ShutdownCommands, CloseRequestsArmAFreshWatchAndThread) {
  host_.add("main");
  Recorder rec;
  ShutdownWatchdogs dogs(state_->shutdown, std::make_shared<SteadyWatchClock>(), rec.hooks());
  on_window_event(*state_, host_, &dogs, "main", WindowEventKind::CloseRequested);
  EXPECT_EQ(dogs.running(), 1u);
  EXPECT_EQ(ok("cancel_shutdown_watchdog"), json());
  on_window_event(*state_, host_, &dogs, "main", WindowEventKind::CloseRequested);
  EXPECT_TRUE(state_->shutdown.with([](auto& w) { return w && w->label == "main"; }).value());
  // Not exactly one: the thread whose watch was cancelled may or may not have ended by now.
  EXPECT_GE(dogs.running(), 1u);
  EXPECT_TRUE(host_.has_window("main"));  // the close request alone closes nothing
}

}  // namespace
}  // namespace kl::testing
