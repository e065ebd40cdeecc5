// The updater's commands. Every one answers a JSON value or, on failure, the plain JSON
// string of its Chinese text. The one UpdateState of the process is handed in here and
// reaches the bodies by injection; start-up makes it, tests may pass their own.
#pragma once

#include <memory>

namespace kl {

class CommandRegistry;
class UpdateState;

// Registers update_state_cmd, cancel_update_cmd, check_update_cmd, auto_check_update_cmd,
// download_update_cmd, apply_update_cmd, core_mark_ready and take_update_failure_cmd. A null `state` makes a fresh one.
void register_updater_commands(CommandRegistry& registry,
                               std::shared_ptr<UpdateState> state = nullptr);

}  // namespace kl
