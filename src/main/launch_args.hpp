// What the command line decides before anything else runs: the update-helper switch and the
// launch files. Arguments are the operating system's byte strings, never converted, so no
// argument can make these fail.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::string_view kApplyUpdateSwitch = "--apply-update";

// The process's arguments, the program path first, as given.
std::vector<std::string> process_args(int argc, char** argv);

// True when one argument, wherever it stands, is exactly "--apply-update" (byte for byte:
// "--Apply-Update" or "--apply-update=1" do not count).
bool wants_apply_update(std::span<const std::string> args);

// True when one argument is exactly `flag`.
bool has_switch(std::span<const std::string> args, std::string_view flag);

// The launch files: the arguments after the program path that are not empty, do not begin
// with "--", and name an existing file (links followed; folders and missing paths skipped;
// a relative path is tested against the current folder and kept as written), in order.
std::vector<std::string> collect_launch_files(std::span<const std::string> args);

}  // namespace kl
