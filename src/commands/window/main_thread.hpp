// Runs window work from a task on the shell's main thread and waits for its result. The wait
// ends without a result when the loop has begun to end, so a task never waits for a loop that
// will not run its work.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/window_host.hpp"

namespace kl {

template <typename F>
auto run_on_main_and_wait(WindowHost& host, F fn) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  host.run_on_main([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
  while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (host.exit_started()) return std::nullopt;
  }
  return result.get();
}

}  // namespace kl
