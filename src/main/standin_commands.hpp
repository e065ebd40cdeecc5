// STAND-IN until the command dispatcher is wired into start-up: answers the few application
// commands the start screen uses, so the shell can run on its own. Replace with an adapter from
// kl::shell::CommandHandler to the dispatcher; nothing else depends on this file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/bridge.hpp"

namespace kl {

std::unique_ptr<shell::CommandHandler> make_standin_commands(std::vector<std::string> launch_files);

}  // namespace kl
