// file_info: the facts of the file-information panel.
//
//   register_info_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_info_commands(CommandRegistry& registry);

}  // namespace kl
