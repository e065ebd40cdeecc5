// The text workspace's file commands: open_file, reload_file, probe_path, mark_file_as_text.
//
//   register_file_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_file_commands(CommandRegistry& registry);

}  // namespace kl
