// Crash recovery of the text workspace: autosave_info, session_read, session_write.
//
//   register_session_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_session_commands(CommandRegistry& registry);

}  // namespace kl
