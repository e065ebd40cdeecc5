// The update helper's entry ("--apply-update"). The helper that replaces the program files
// belongs to the updater; until it is part of the build this entry refuses, so a half-done
// update is never attempted.
#pragma once

#include <span>
#include <string>

namespace kl {

inline constexpr int kApplyHelperUnavailableStatus = 2;

// Runs the update helper and returns the process's exit status. Opens no window and touches
// no file.
int run_apply_helper(std::span<const std::string> args);

}  // namespace kl
