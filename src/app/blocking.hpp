// Running a command's slow file work as one job of the blocking pool and waiting for it.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "base/app_error.hpp"

namespace kl {

// Runs fn on the blocking pool and waits for it; a job that throws or is refused fails with
// `failed_text` ("...{}") naming what happened.
template <typename T, typename F>
AppResult<T> run_blocking(AppState& state, std::string_view failed_text, F&& fn) {
  try {
    return state.blocking().submit(std::forward<F>(fn)).get();
  } catch (const std::exception& e) {
    return std::unexpected(app_error(AppErrorKind::Internal, fmt::format(fmt::runtime(failed_text), e.what())));
  }
}

}  // namespace kl
