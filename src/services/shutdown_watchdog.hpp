// The close watchdog: while a window's page saves before it closes, a thread looks once a
// second at the close watch; when the page has sent no heartbeat for 30 whole seconds (none
// since the close request) the user is asked whether to force the close.
//
// The question is not asked on the event loop: a page may be slow because the loop itself is
// stuck, and a question queued to it would never show. The caller's `ask` shows it from
// elsewhere (the program runs itself with a hidden switch), and when a forced close of "main"
// is not carried out by the loop within a few seconds, the process ends with `_exit(0)`.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/guarded.hpp"
#include "models/window_records.hpp"

namespace kl {

using WatchTime = std::chrono::steady_clock::time_point;
using CloseWatch = Guarded<std::optional<ShutdownWatch>>;

inline constexpr std::chrono::seconds kWatchInterval{1};
inline constexpr std::chrono::seconds kWatchSilence{30};
// How long the loop has to carry out a forced exit before the process ends without it.
inline constexpr std::chrono::seconds kForcedExitGrace{5};

// Time for the watchdog: the steady clock in the program, a clock the test moves in tests.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual WatchTime now() const = 0;
  // Waits `d`; false when `stop` was requested first.
  virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) const = 0;
};

class SteadyWatchClock final : public WatchClock {
 public:
  WatchTime now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) const override;
};

// What the watchdog needs of the windows and the user. Each may be called from the
// watchdog's thread and must not wait for the event loop.
struct WatchdogHooks {
  std::function<bool(const std::string& label)> window_exists;
  std::function<std::optional<std::string>(const std::string& label)> window_title;
  // The Yes/No question with kCloseQuestionCaption and close_question_body(title): true for
  // Yes, false for No, none when it could not be shown or `stop` ended it.
  std::function<std::optional<bool>(const std::string& title, std::stop_token stop)> ask;
  // "main": queue the application's exit with 0 to the loop; other labels: destroy the window.
  std::function<void(const std::string& label)> force_close;
  // True once the loop has begun to end.
  std::function<bool()> exit_started;
  // Ends the process at once with status 0.
  std::function<void()> hard_exit;
};

enum class WatchCheck { Wait, End, Ask };

// One look at the watch for `label` at `now`: End when the lock is poisoned, no watch is armed
// or it is another window's (the watch is left alone), or when the window is gone (the watch
// is cleared); Ask when 30 whole seconds or more passed since the last heartbeat (or the
// request), the watch being cleared; else Wait.
WatchCheck check_close_watch(CloseWatch& watch, const std::string& label, WatchTime now,
                             const std::function<bool(const std::string&)>& window_exists);

// The body of one watchdog thread; returns when its watch is over or `stop` is requested.
void shutdown_watchdog(CloseWatch& watch, const std::string& label, const WatchClock& clock,
                       const WatchdogHooks& hooks, std::stop_token stop);

// The watchdog threads of one process. Destruction stops and joins them all.
class ShutdownWatchdogs {
 public:
  ShutdownWatchdogs(CloseWatch& watch, std::shared_ptr<const WatchClock> clock, WatchdogHooks hooks);
  ~ShutdownWatchdogs();
  ShutdownWatchdogs(const ShutdownWatchdogs&) = delete;
  ShutdownWatchdogs& operator=(const ShutdownWatchdogs&) = delete;

  // A new thread watching `label` (threads that have ended are reaped here).
  void start(std::string label);
  // Threads still running.
  std::size_t running() const;

 private:
  struct Thread;
  CloseWatch& watch_;
  std::shared_ptr<const WatchClock> clock_;
  WatchdogHooks hooks_;
  mutable std::mutex mu_;
  std::list<std::unique_ptr<Thread>> threads_;
};

// Arms the watch for `label` at `now`, replacing any armed one; false when the lock is
// poisoned (nothing armed then).
bool arm_close_watch(CloseWatch& watch, const std::string& label, WatchTime now);

}  // namespace kl
