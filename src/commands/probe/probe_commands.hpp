// The large-file probe: probe_meta, probe_open, probe_tail, probe_range, probe_window (reads
// on the task pool), probe_build_index, probe_search and probe_cancel (background jobs).
// register_probe_commands makes the area's one ProbeState; it lives as long as the bodies
// and joins the job threads when it goes.
#pragma once

#include <memory>

#include "app/command.hpp"

namespace kl {

class ProbeState;

void register_probe_commands(CommandRegistry& registry);
// The same with a given state (tests look into it).
void register_probe_commands(CommandRegistry& registry, std::shared_ptr<ProbeState> state);

void register_probe_read_commands(CommandRegistry& registry,
                                  const std::shared_ptr<ProbeState>& state);
void register_probe_job_commands(CommandRegistry& registry,
                                 const std::shared_ptr<ProbeState>& state);

}  // namespace kl
