// The text workspace's file commands: open_file, reload_file, probe_path, mark_file_as_text,
// and the small questions file_exists, path_is_dir, list_dir, file_stamp, sha256_file.
//
//   register_file_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_file_commands(CommandRegistry& registry);
// The small questions alone; register_file_commands includes them.
void register_small_file_commands(CommandRegistry& registry);

}  // namespace kl
