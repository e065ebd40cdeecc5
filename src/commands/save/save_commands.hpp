// Edited text leaves the workspace only as a new file: save_text_as (a tab's text in a chosen
// encoding and line ending) and clip_export (a clip as UTF-8). Both refuse the tab's source,
// any document the reader has opened, folders and, without confirmation, existing files; both
// write through write_atomic and answer null or a message for the user.
//
//   register_save_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_save_commands(CommandRegistry& registry);

}  // namespace kl
