// list_system_fonts_cmd: the installed font families for the pages' font choosers.
//
//   register_fonts_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_fonts_commands(CommandRegistry& registry);

}  // namespace kl
