/*
 * Watches a closing window from a thread of its own and offers to force the close when its page
 * falls silent. The threads share one optional watch record behind a lock: arming fills it, and
 * each look either leaves it, clears it or ends the thread. The record must be armed before a
 * thread's first look, one interval after its start, or that thread ends at once. The windows, the
 * user and the process are reached through the hooks alone.
 */
#include "services/shutdown_watchdog.hpp"

#include <atomic>
#include <condition_variable>

#include "base/log.hpp"

namespace kl {

// Nothing notifies the local condition variable, and the predicate stays false, so spurious
// wakeups do not shorten the wait. It ends by timeout or by the stop token, and the second test
// tells these apart.
bool SteadyWatchClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// The new record has no heartbeat, so silence is counted from `now` until one arrives.
bool arm_close_watch(CloseWatch& watch, const std::string& label, WatchTime now) {
  auto l = watch.lock();
  if (!l) return false;
  **l = ShutdownWatch{label, now, std::nullopt};
  return true;
}

WatchCheck check_close_watch(CloseWatch& watch, const std::string& label, WatchTime now,
                             const std::function<bool(const std::string&)>& window_exists) {
  auto l = watch.lock();
  if (!l) return WatchCheck::End;
  std::optional<ShutdownWatch>& w = **l;
  if (!w || w->label != label) return WatchCheck::End;
  // This hook runs with the watch locked, so a slow answer holds up whoever else needs the lock.
  if (!window_exists(label)) {
    w.reset();
    return WatchCheck::End;
  }
  const WatchTime reference = w->heartbeat.value_or(w->started);
  // `now` was read before the lock was taken, so a heartbeat may be later than it; that counts as
  // a live page.
  if (now < reference) return WatchCheck::Wait;
  // The cast drops fractions: 29.9 s of silence becomes 29 and waits, 30.0 s asks.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - reference);
  if (whole < kWatchSilence) return WatchCheck::Wait;
  // Cleared before asking, so a second thread on the same label finds no watch and ends instead of
  // asking again.
  w.reset();
  return WatchCheck::Ask;
}

void shutdown_watchdog(CloseWatch& watch, const std::string& label, const WatchClock& clock,
                       const WatchdogHooks& hooks, std::stop_token stop) {
  for (;;) {
    if (!clock.sleep_for(kWatchInterval, stop)) return;
    switch (check_close_watch(watch, label, clock.now(), hooks.window_exists)) {
      case WatchCheck::Wait: continue;
      case WatchCheck::End: return;
      // This break leaves only the switch; after a question no path returns to the loop.
      case WatchCheck::Ask: break;
    }
    // The lock is released: reading the title and asking never hold it.
    std::string title = label;
    if (hooks.window_exists(label)) {
      if (auto t = hooks.window_title(label)) title = *t;
    }
    const std::optional<bool> yes = hooks.ask(title, stop);
    if (!yes) {
      if (!stop.stop_requested()) log_diag("the close question could not be shown for {}", label);
      return;
    }
    if (!*yes) return;
    hooks.force_close(label);
    if (label != "main") return;
    // The exit is a task of the loop; a loop that does not run it is stuck, and the user has
    // chosen to end the program.
    const auto until = clock.now() + kForcedExitGrace;
    while (!hooks.exit_started()) {
      if (clock.now() >= until) {
        log_diag("the forced exit was not carried out by the event loop; ending the process");
        hooks.hard_exit();
        return;
      }
      // A stop during the grace period ends the wait without the hard exit.
      if (!clock.sleep_for(std::chrono::milliseconds(100), stop)) return;
    }
    return;
  }
}

// `thread` is declared last so that it is destroyed, and thereby joined, first, while the `done`
// flag it sets still exists.
struct ShutdownWatchdogs::Thread {
  std::atomic<bool> done{false};
  std::jthread thread;
};

ShutdownWatchdogs::ShutdownWatchdogs(CloseWatch& watch, std::shared_ptr<const WatchClock> clock,
                                     WatchdogHooks hooks)
    : watch_(watch), clock_(std::move(clock)), hooks_(std::move(hooks)) {}

ShutdownWatchdogs::~ShutdownWatchdogs() {
  std::list<std::unique_ptr<Thread>> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  // All threads are asked to stop before the first join, so their endings overlap. The joins run
  // outside the lock and before the members the threads use are destroyed.
  for (auto& t : threads) t->thread.request_stop();
  threads.clear();  // joins
}

void ShutdownWatchdogs::start(std::string label) {
  std::lock_guard lock(mu_);
  threads_.remove_if([](const std::unique_ptr<Thread>& t) { return t->done.load(); });
  auto t = std::make_unique<Thread>();
  // The heap address stays the same when the pointer moves into the list, so the thread can set
  // its flag through it.
  Thread* raw = t.get();
  t->thread = std::jthread([this, raw, label = std::move(label)](std::stop_token stop) {
    shutdown_watchdog(watch_, label, *clock_, hooks_, stop);
    raw->done.store(true);
  });
  threads_.push_back(std::move(t));
}

std::size_t ShutdownWatchdogs::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& t : threads_) n += t->done.load() ? 0 : 1;
  return n;
}

}  // namespace kl
