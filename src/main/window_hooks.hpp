// The handler of every window's events. It runs on the event-loop thread; each lock of the
// state is held only for its own step and released before any window operation or event.
#pragma once

#include <string>
#include <string_view>

namespace kl {

class AppState;
class WindowHost;
class ShutdownWatchdogs;

enum class WindowEventKind { CloseRequested, Destroyed };

// "popout-" followed by anything (the bare prefix counts too).
bool is_popout_label(std::string_view label);

// Close request: arms the close watch for the window and starts a watchdog for it (nothing
// when the watch's lock is poisoned); the window itself stays. Destroyed: the snap bar goes
// with "main", a pop-out's payload goes with it, the window's links are removed and announced
// with "sm://link-removed" to every window, and the loop ends with 0 when no window but the
// snap bar is left.
void on_window_event(AppState& state, WindowHost& windows, ShutdownWatchdogs* watchdogs,
                     const std::string& label, WindowEventKind kind);

}  // namespace kl
