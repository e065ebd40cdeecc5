// The close watchdog's question from the program's side: the program runs itself with
// kCloseQuestionSwitch and the window's title, and the child shows the box (see
// services/shutdown_watchdog.hpp for why it is not the main process's loop).
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace kl {

inline constexpr std::string_view kCloseQuestionSwitch = "--close-question";

// True for Yes, false for No; none when the child could not run or `stop` ended it (the
// child is ended then).
std::optional<bool> ask_close_in_child(const std::string& title, std::stop_token stop);

// The child's side: `args` are the process's arguments ([program, switch, title]); the exit
// status is 0 for Yes, 1 for No, 2 when nothing could be shown.
int run_close_question(std::span<const std::string> args);

}  // namespace kl
