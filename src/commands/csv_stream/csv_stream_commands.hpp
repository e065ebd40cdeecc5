// The CSV stream commands. The sessions live in the process-wide registry of the service;
// the bodies run their file work on the blocking pool.
#pragma once

namespace kl {

class CommandRegistry;

// Registers csv_stream_open, csv_stream_page, csv_stream_query, csv_stream_cancel and
// csv_stream_close.
void register_csv_stream_commands(CommandRegistry& registry);

}  // namespace kl
