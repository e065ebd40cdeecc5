// Running an outside program with an argument vector (never a shell) under a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace kl {

struct ChildOutcome {
  bool timed_out = false;
  int exit_code = 0;    // the exit status; minus the signal number when a signal ended it
  std::string stderr_text;  // only when captured
};

struct ChildRun {
  std::string program;             // absolute path of the executable
  std::vector<std::string> args;   // argv[1..]
  std::chrono::milliseconds limit{60'000};
  bool capture_stderr = false;
  std::size_t stderr_cap = 1 << 20;  // bytes kept of standard error
};

enum class ChildStage { Start, Wait };
struct ChildError {
  ChildStage stage;
  std::string text;  // the operating system's text
};

// Starts the program with posix_spawn in its own process group, standard input and output
// on /dev/null, standard error on /dev/null or a pipe; polls every 15 ms until it ends or
// the limit passes, when the whole group is killed and the child reaped. The child never
// outlives the call.
std::expected<ChildOutcome, ChildError> run_child(const ChildRun& run);

}  // namespace kl
