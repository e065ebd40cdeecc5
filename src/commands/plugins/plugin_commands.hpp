// The syntax-highlight plug-in manager: list_plugins, import_plugin, remove_plugin,
// plugin_dir, read_plugin_source, set_plugin_enabled.
//
//   register_plugin_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_plugin_commands(CommandRegistry& registry);

}  // namespace kl
