#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/task_pool.hpp"

using kl::TaskPool;

TEST(TaskPool, RefusesBeyondItsQueueAndFinishesWhatItTook) {
  std::atomic<int> done{0};
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  {
    TaskPool pool(1, "test-pool", 2);
    std::promise<void> started;
    ASSERT_TRUE(pool.post([&] {
      started.set_value();
      opened.wait();
      ++done;
    }));
    started.get_future().wait();  // the only worker is busy now
    EXPECT_TRUE(pool.post([&] { ++done; }));
    EXPECT_TRUE(pool.post([&] { ++done; }));
    EXPECT_FALSE(pool.post([&] { ++done; }));  // queue full
    gate.set_value();
  }
  EXPECT_EQ(done.load(), 3);
}

TEST(TaskPool, AJobThatThrowsDoesNotStopThePool) {
  std::atomic<int> done{0};
  {
    TaskPool pool(2, "test-pool", 8);
    pool.post([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 4; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 4);
}
