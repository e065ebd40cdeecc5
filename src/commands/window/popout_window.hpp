// Pop-out windows: their labels, their placement beside the main window, and keeping them on
// a monitor. The commands are in popout_commands.cpp.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "models/popout_records.hpp"

namespace kl {

class WindowHost;

inline constexpr std::string_view kPopoutPrefix = "popout-";

// "popout-" and at most 8 ASCII letters and digits of the tab id, in order ("0" when none).
std::string popout_label_base(std::string_view tab_id);

// True when a window has the label or a payload waits under it.
bool popout_label_taken(const std::unordered_map<std::string, PopoutPayload>& store,
                        const WindowHost& host, const std::string& label);

// The first free label of `base`, base-2 ... base-999, else base and a random 32-digit hex id
// (not checked). The caller holds the store's lock, so the label it then stores is its own.
std::string free_popout_label(const std::unordered_map<std::string, PopoutPayload>& store,
                              const WindowHost& host, const std::string& base);

// Beside the main window (right, left, else centred in its work area) at the main window's
// frame allowance, kept on a monitor, then shown. Main thread.
void place_popout_window(WindowHost& host, const std::string& label);

// A window that overlaps no monitor goes to the centre of the monitor at (0, 0), else of the
// first monitor. Main thread.
void ensure_popout_on_screen(WindowHost& host, const std::string& label);

}  // namespace kl
