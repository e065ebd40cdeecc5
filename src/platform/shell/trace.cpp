/*
 * Measures the process's age by subtracting its kernel start time from the boot clock, and logs it
 * with a label when tracing is on. Both the start time and the switch are read on first use and
 * then kept.
 */
#include "platform/shell/trace.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.hpp"

namespace kl::shell {

double ms_since_process_start() {
  // The start time never changes, so /proc is read once.
  static const double start_ms = [] {
    unsigned long long ticks = 0;
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
      char buf[1024];
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      buf[n] = 0;
      std::fclose(f);
      // The command name in field 2 may itself hold spaces or brackets, so counting starts at the
      // last bracket. Twenty spaces later comes field 22, the start time in clock ticks.
      const char* p = std::strrchr(buf, ')');
      for (int field = 2; p && *p && field < 22; ++p)
        if (*p == ' ') ++field;
      if (p) ticks = std::strtoull(p, nullptr, 10);
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
  }();
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6 - start_ms;
}

void trace_startup(std::string_view what) {
  static const bool on = std::getenv("KL_TRACE_STARTUP") != nullptr;
  if (!on) return;
  log_diag("startup: {:.0f} ms {}", ms_since_process_start(), what);
}

}  // namespace kl::shell
