// Handing a file to the desktop: open_containing_folder (the file shown selected in the
// file manager) and open_with_default_app.
//
//   register_shell_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_shell_commands(CommandRegistry& registry);

}  // namespace kl
