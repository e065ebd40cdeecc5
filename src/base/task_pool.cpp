/*
 * Runs queued jobs on worker threads that share one queue, with the counters and both handle lists
 * guarded by one mutex. Posting adds a job, may start a worker and wakes one; a worker pops jobs
 * in posting order and runs each with the mutex released. A worker that retires cannot join
 * itself, so it leaves its handle for a later post or the destructor.
 */
#include "base/task_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "base/log.hpp"

namespace kl {

TaskPool::TaskPool(std::size_t threads, std::string name, std::size_t max_queued,
                   std::chrono::milliseconds retire_after)
    : max_queued_(max_queued),
      threads_(std::max<std::size_t>(threads, 1)),
      retire_after_(retire_after),
      name_(std::move(name)) {
  if (retire_after_.count() > 0) return;
  std::lock_guard lock(mutex_);
  workers_.reserve(threads_);
  for (std::size_t i = 0; i < threads_; ++i) start_worker();
}

TaskPool::~TaskPool() {
  // Joined only after the mutex is released, because workers need it to take the remaining jobs.
  std::vector<std::thread> workers, retired;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
    retired.swap(retired_);
  }
  wake_.notify_all();
  for (auto& t : workers) t.join();
  for (auto& t : retired) t.join();
}

void TaskPool::start_worker() {
  workers_.emplace_back([this] { run_worker(); });
  std::string label = name_.substr(0, 15);
  pthread_setname_np(workers_.back().native_handle(), label.c_str());
}

bool TaskPool::post(Job job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= max_queued_) return false;
    // Workers already notified still count as waiting until they wake: with two waiting, a second
    // queued job starts no worker (2 > 2 fails), a third does.
    queue_.push_back(std::move(job));
    // More jobs waiting than workers waiting for them: one more worker, up to the limit.
    if (retire_after_.count() > 0 && queue_.size() > waiting_ && workers_.size() < threads_)
      start_worker();
    ended.swap(retired_);
  }
  wake_.notify_one();
  for (auto& t : ended) t.join();
  return true;
}

// Must not be called from a job of this pool: that job counts as running, so the wait would never
// end.
void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskPool::live() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::run_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;  // nothing left to run
      ++waiting_;
      bool timed_out = false;
      if (retire_after_.count() > 0)
        timed_out = wake_.wait_for(lock, retire_after_) == std::cv_status::timeout;
      else
        wake_.wait(lock);
      --waiting_;
      // A job can arrive between the timeout and retaking the mutex, so the queue is checked again
      // before retiring.
      if (timed_out && queue_.empty() && !stopping_) {
        // Retire: the handle goes where the next post or the destructor joins it.
        const auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& t) {
          return t.get_id() == std::this_thread::get_id();
        });
        if (self != workers_.end()) {
          retired_.push_back(std::move(*self));
          workers_.erase(self);
        }
        return;
      }
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log_diag("{} job failed: {}", name_, e.what());
    } catch (...) {
      log_diag("{} job failed", name_);
    }
    job = nullptr;  // captured state dies outside the lock
    lock.lock();
    // Lowered after the job is destroyed, so wait_idle also waits for its captures to go.
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace kl
