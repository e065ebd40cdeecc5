// The start-up trace, shared by the program and the desktop module.
#pragma once

#include <string_view>

namespace kl::shell {

// With KL_TRACE_STARTUP set, writes "startup: <ms since process start> <what>" to stderr.
void trace_startup(std::string_view what);

}  // namespace kl::shell
