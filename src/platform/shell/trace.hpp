// The start-up trace, shared by the program and the desktop module.
#pragma once

#include <string_view>

namespace kl::shell {

// With KL_TRACE_STARTUP set, writes "startup: <ms since process start> <what>" to stderr.
void trace_startup(std::string_view what);

// Milliseconds since the kernel started this process (its start time in /proc against the
// boot clock), so a measurement includes loading the program itself.
double ms_since_process_start();

}  // namespace kl::shell
