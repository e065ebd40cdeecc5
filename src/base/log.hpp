// Diagnostics on standard error, one line each, prefixed "[Kestrolane] ".
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace kl {

void log_line(std::string_view prefix, std::string_view text);

template <typename... Args>
void log_diag(fmt::format_string<Args...> f, Args&&... args) {
  log_line("[Kestrolane] ", fmt::format(f, std::forward<Args>(args)...));
}

// The reading library's diagnostics: "[tl-reader] ".
template <typename... Args>
void log_reader(fmt::format_string<Args...> f, Args&&... args) {
  log_line("[tl-reader] ", fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kl
