// Work queued to the main loop from other threads runs on the loop's thread, also when it is
// queued while no loop runs (before the loop starts, or while the windows close after it ended).
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/shell/shell.hpp"

namespace {

TEST(RunOnMain, WorkFromAnotherThreadWaitsForTheLoopWhileNoneRuns) {
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    kl::shell::run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran.load()) << "ran on the thread that queued it";
  for (int i = 0; i < 100 && !ran.load(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(ran.load());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunOnMain, RunsAtOnceOnTheLoopsOwnThread) {
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  bool ran = false;
  kl::shell::run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  g_main_context_release(main);
}

}  // namespace
