// The least start-up the window needs to run the program's own commands: the data folder,
// the settings, AppState with the reader core over reader.db, the dispatcher with the
// application and reader commands, and the `tl` route, handed to the desktop shell.
// The full start-up (repairs, update folder, window setup hook) replaces this in one place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/bridge.hpp"
#include "platform/shell/shell.hpp"

namespace kl {

// Builds the application for `shell` and registers its `tl` route; the returned handler owns
// the state and answers every application command through the dispatcher.
std::unique_ptr<shell::CommandHandler> make_app_commands(shell::Shell& shell,
                                                         std::vector<std::string> launch_files);

}  // namespace kl
