// The folder scans of the text workspace: batch_find and batch_encoding_scan.
//
//   register_batch_commands(dispatcher.registry());
#pragma once

#include "app/command.hpp"

namespace kl {

void register_batch_commands(CommandRegistry& registry);

}  // namespace kl
