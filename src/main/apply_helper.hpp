// The update helper's entry ("--apply-update"): the updater's helper, with the start-up's
// rule for where a program keeps its update folder.
#pragma once

#include <span>
#include <string>

namespace kl {

// Runs the update helper and returns the process's exit status (0 updated, 1 rolled back,
// 2 refused before any program file was touched). Opens no window.
int run_apply_helper(std::span<const std::string> args);

}  // namespace kl
