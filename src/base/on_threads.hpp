// Spreads a loop of independent jobs over a few short-lived threads: job(i, worker) for i in
// 0 .. jobs - 1 runs on up to `threads` threads, the calling one among them (worker 0), and
// the call returns when all are done. `worker` (below `threads`) lets jobs reuse a buffer per
// thread. For work that wants every core for a moment (a large file split into pieces)
// without holding a pool's workers; jobs must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kl {

// The threads a whole-machine job uses: one per core, at least 1, at most `cap`.
inline unsigned core_threads(unsigned cap = 16) {
  return std::clamp(std::thread::hardware_concurrency(), 1u, cap);
}

template <typename Job>
void on_threads(std::size_t jobs, unsigned threads, Job&& job) {
  std::atomic<std::size_t> next{0};
  auto work = [&](unsigned worker) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs;)
      job(i, worker);
  };
  std::vector<std::jthread> helpers;
  const std::size_t n = std::min<std::size_t>(std::max(threads, 1u), jobs);
  for (std::size_t t = 1; t < n; ++t) helpers.emplace_back(work, static_cast<unsigned>(t));
  work(0);
}

}  // namespace kl

namespace kl {

// The same spreading for a loop of many short rounds: the helper threads are started once and
// kept for the crew's life, so a round costs two wake-ups instead of thread starts.
class ThreadCrew {
 public:
  explicit ThreadCrew(unsigned threads) {
    for (unsigned t = 1; t < std::max(threads, 1u); ++t)
      helpers_.emplace_back([this, t] { serve(t); });
  }
  ~ThreadCrew() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
  }
  ThreadCrew(const ThreadCrew&) = delete;
  ThreadCrew& operator=(const ThreadCrew&) = delete;

  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // job(i, worker) for i in 0 .. jobs - 1 on every thread of the crew, this one as worker 0.
  void run(std::size_t jobs, const std::function<void(std::size_t, unsigned)>& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      jobs_ = jobs;
      next_.store(0, std::memory_order_relaxed);
      busy_ = helpers_.size();
      ++round_;
    }
    wake_.notify_all();
    take(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void take(unsigned worker) {
    for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < jobs_;)
      (*job_)(i, worker);
  }
  void serve(unsigned worker) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || round_ != seen; });
      if (closing_) return;
      seen = round_;
      lock.unlock();
      take(worker);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t, unsigned)>* job_ = nullptr;
  std::size_t jobs_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t round_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> helpers_;  // last: joined first, while the rest still lives
};

}  // namespace kl
