/*
 * Holds the pool to its limits with a gated job, and to surviving a job that throws. The counts
 * are read only after the pool's scope has closed, since its destructor finishes the accepted
 * jobs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/shell/worker_pool.hpp"

using namespace kl::shell;

TEST(WorkerPool, RefusesBeyondItsQueueAndFinishesWhatItTook) {
  std::atomic<int> done{0};
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  {
    WorkerPool pool(1, 2);
    std::promise<void> started;
    ASSERT_TRUE(pool.submit([&] {
      started.set_value();
      opened.wait();
      ++done;
    }));
    // Without this wait the first job could still occupy one of the two queue places, and the
    // third submit would be refused.
    started.get_future().wait();  // the only worker is busy now
    EXPECT_TRUE(pool.submit([&] { ++done; }));
    EXPECT_TRUE(pool.submit([&] { ++done; }));
    EXPECT_FALSE(pool.submit([&] { ++done; }));  // queue full
    gate.set_value();
  }
  EXPECT_EQ(done.load(), 3);
}

TEST(WorkerPool, AJobThatThrowsDoesNotStopThePool) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(2, 8);
    pool.submit([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 4; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 4);
}
