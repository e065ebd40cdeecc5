// Registers the bodies of every command area with the dispatcher: the one list of areas,
// used by the program, klctl, the benchmarks and the tests that want the whole program.
//
//   kl::Dispatcher dispatcher(state);               // state.reader set before this
//   kl::register_all_commands(dispatcher.registry());
//
// What needs the desktop module (the web-view runtime's version) is added by start-up.
#pragma once

#include <memory>
#include <string>

#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {

class CommandRegistry;
class ProbeState;

struct CommandOptions {
  // The base of every `tl` address handed to the pages.
  std::string tl_base = std::string(kTlBase);
  // The probe's state (jobs and index cache); made by the probe area when none is given.
  // klctl keeps it to wait for the background jobs its commands started.
  std::shared_ptr<ProbeState> probe;
};

void register_all_commands(CommandRegistry& registry, const CommandOptions& options = {});

}  // namespace kl
