// The window area's commands: the calling window's geometry and always-on-top state, the
// close protocol and the links between windows.
#pragma once

#include <string>

namespace kl {

class CommandRegistry;
class WindowHost;

// Registers set_always_on_top, get_window_state, snap_window_to_corner, set_window_bounds,
// finish_shutdown, shutdown_heartbeat, cancel_shutdown_watchdog, force_close_window,
// create_link, list_links, remove_link, update_link_mode, list_windows, open_popout_window,
// popout_payload, replace_popout_payload, the snap_bar_* commands and the file_assoc_* commands.
void register_window_commands(CommandRegistry& registry);

// "main": the application's exit with 0, queued to the loop; any other label: its window is
// destroyed when it exists. Any thread.
void force_close(WindowHost& host, const std::string& label);

// The text of a window operation that could not run because no window host is attached.
inline constexpr std::string_view kNoWindows = "no window is open";

}  // namespace kl
