// The text workspace's tab content store: the pages park a tab's text in the back end under
// the tab's id and read it back with or without giving it up. sync_tab_content,
// take_tab_content, peek_tab_content, update_tab_meta, drop_tab.
//
//   register_edit_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_edit_commands(CommandRegistry& registry);

}  // namespace kl
