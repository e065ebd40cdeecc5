#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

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

TEST(TaskPool, RetiringWorkersEndWhenIdleAndComeBackForABurst) {
  using namespace std::chrono_literals;
  std::atomic<int> done{0};
  {
    TaskPool pool(4, "test-retire", TaskPool::kUnbounded, 20ms);
    EXPECT_EQ(pool.live(), 0u);  // nothing started before the first job
    // A burst of jobs that hold their worker: it grows to its limit and no further.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<int> started{0};
    std::vector<std::future<void>> held;
    for (int i = 0; i < 6; ++i)
      held.push_back(pool.submit([&] {
        ++started;
        opened.wait();
        ++done;
      }));
    while (started.load() < 4) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.live(), 4u);
    gate.set_value();
    for (auto& f : held) f.get();
    // Idle past the retire time: every worker ends.
    for (int i = 0; i < 500 && pool.live() > 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(pool.live(), 0u);
    // The next burst starts workers again and runs every job.
    std::vector<std::future<int>> again;
    for (int i = 0; i < 20; ++i) again.push_back(pool.submit([i] { return i; }));
    int sum = 0;
    for (auto& f : again) sum += f.get();
    EXPECT_EQ(sum, 190);
    // Jobs still queued when the pool goes are run, even with workers retiring meanwhile.
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 56);
}
