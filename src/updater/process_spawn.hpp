// Starting and watching the processes of an update: the helper started by the program, and
// the new (or old) version started by the helper. A started process inherits nothing but
// /dev/null as its standard streams (no socket, no database handle), runs in a session of
// its own, and is watched by its id.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kl {

// posix_spawn of `exe` with `args` (after argv[0]) in `workdir` (none: the current folder).
// The failure is the system's text.
std::expected<pid_t, std::string> spawn_detached(
    const std::filesystem::path& exe, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& workdir);

// The exit of a child started here: "exit code: N" or "signal: N"; none while it runs (a
// failed query counts as running).
std::optional<std::string> child_exit_text(pid_t pid);

// Kills a child and reaps it; failures ignored.
void kill_child(pid_t pid);

// Waits until the process `pid` has ended, up to `limit`. A process that cannot be watched
// counts as ended only when the system says it does not exist.
bool wait_process_end(pid_t pid, std::chrono::milliseconds limit);

}  // namespace kl
