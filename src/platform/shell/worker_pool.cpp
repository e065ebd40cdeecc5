/*
 * Runs submitted jobs on a fixed set of threads that share one queue under a mutex. Destruction
 * raises the stop flag, wakes the threads and joins them after the queue is drained.
 */
#include "platform/shell/worker_pool.hpp"

#include "base/log.hpp"

namespace kl::shell {

WorkerPool::WorkerPool(size_t threads, size_t max_queued) : max_queued_(max_queued) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    // The limit counts waiting jobs, not running ones; a refused job is never run.
    if (stopping_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so jobs accepted earlier still run.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log_diag("scheme worker failed: {}", e.what());
    }
  }
}

}  // namespace kl::shell
