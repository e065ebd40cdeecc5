// Small executors of our own: worker threads taking jobs from one queue, unbounded or bounded,
// either a fixed set started at once or, with a retire time, started as jobs come and ended
// after that long without one. The program keeps the task pool that runs the task commands and the
// blocking pool that carries their file and database work (so a task waiting on a blocking
// job never starves the jobs it waits for), both unbounded, and the shell's pool answering
// its URI schemes, bounded (a request beyond the bound is refused at once).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kl {

class TaskPool {
 public:
  using Job = std::move_only_function<void()>;

  static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

  // `threads` workers (at least one). `name` labels them for debuggers (at most 15 bytes are
  // kept, the kernel's limit) and the log. At most `max_queued` jobs wait at a time (jobs
  // running do not count). With no `retire_after` the workers start at once and live as long as
  // the pool; with one, a worker starts when a job finds none free and ends after waiting that
  // long for a job. A burst of work after a pause then runs on new threads, which the scheduler
  // spreads over the idle cores at once, where long-sleeping ones woken together are first
  // crowded onto a few (on virtual machines it measured a third slower after a pause of 100 ms).
  TaskPool(std::size_t threads, std::string name, std::size_t max_queued = kUnbounded,
           std::chrono::milliseconds retire_after = {});
  // Runs every job already queued, then joins the workers.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a job. Returns false (and drops the job) when the queue is full or the pool is
  // shutting down. A job that throws is a bug: the exception is logged and the worker goes on.
  bool post(Job job);

  // Queues fn and returns its future; the future holds fn's exception, if any.
  template <typename F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    std::promise<R> promise;
    auto future = promise.get_future();
    bool queued = post([p = std::move(promise), f = std::forward<F>(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          p.set_value();
        } else {
          p.set_value(f());
        }
      } catch (...) {
        p.set_exception(std::current_exception());
      }
    });
    if (!queued) {
      std::promise<R> refused;
      refused.set_exception(
          std::make_exception_ptr(std::runtime_error("task pool is full or shutting down")));
      return refused.get_future();
    }
    return future;
  }

  // Blocks until the queue is empty and no job is running.
  void wait_idle();

  // The most workers the pool runs at once.
  std::size_t size() const { return threads_; }

  // Workers alive now.
  std::size_t live() const;

 private:
  void start_worker();  // with mutex_ held
  void run_worker();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  std::size_t max_queued_;
  std::size_t waiting_ = 0;  // workers waiting for a job
  bool stopping_ = false;
  std::size_t threads_;
  std::chrono::milliseconds retire_after_;
  std::string name_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> retired_;  // ended workers not yet joined
};

}  // namespace kl
