/*
 * Adds the window commands to the registry, one group after another. The group functions are
 * declared here, so a new group needs a declaration in this list as well as a call in
 * register_window_commands.
 */
#include "app/command.hpp"
#include "commands/window/window_commands.hpp"

namespace kl {

void register_geometry_commands(CommandRegistry& registry);
void register_shutdown_commands(CommandRegistry& registry);
void register_link_commands(CommandRegistry& registry);
void register_popout_commands(CommandRegistry& registry);
void register_snapbar_commands(CommandRegistry& registry);
void register_file_assoc_commands(CommandRegistry& registry);

void register_window_commands(CommandRegistry& registry) {
  register_geometry_commands(registry);
  register_shutdown_commands(registry);
  register_link_commands(registry);
  register_popout_commands(registry);
  register_snapbar_commands(registry);
  register_file_assoc_commands(registry);
}

}  // namespace kl
