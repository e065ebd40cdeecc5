// The window routines the start-up, the window commands, the snap bar and the pop-outs share:
// monitor and DPI queries, keeping a window on a monitor, bringing it to the front and
// restoring a saved position and size. None reports failure: a step that fails is skipped and
// the next one runs. Main thread (they call the host's main-thread operations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/settings.hpp"
#include "platform/window_geometry.hpp"
#include "platform/window_host.hpp"

namespace kl {

// Effective DPI of the monitor nearest the window (96 x its scale, rounded); 0 without one.
std::uint32_t monitor_dpi(const WindowHost& host, const std::string& label);
// The work area of the monitor nearest the window; none without a monitor.
std::optional<ScreenRect> monitor_work_area(const WindowHost& host, const std::string& label);
// Every monitor's whole area; the current monitor alone when the list is empty; else empty.
std::vector<ScreenRect> monitor_rects(const WindowHost& host, const std::string& label);
// (width, height) of the window's current monitor; 1920 x 1080 without one.
std::pair<std::uint32_t, std::uint32_t> current_monitor_size(const WindowHost& host,
                                                             const std::string& label);
// GTK renders a window at its monitor's scale by itself and moves it to the new scale when it
// changes monitor, so there is no DPI message to send: the query is kept for its callers'
// order of steps and answers the DPI it found.
std::uint32_t refresh_window_dpi(const WindowHost& host, const std::string& label);

// Moves a window that overlaps no monitor to the centre of the primary monitor (its top-left
// corner along an axis where it does not fit).
void ensure_window_on_screen(WindowHost& host, const std::string& label);
// Unminimise, keep on screen, show, raise above the others, focus.
void bring_window_to_front(WindowHost& host, const std::string& label);
// The saved position (logical, both coordinates or none), size (clamped to the monitor and
// to 213 x 300) and maximised state; the window is kept on a monitor.
void restore_window_geometry(WindowHost& host, const std::string& label, const WindowState& state);

// The theme's colours, RGBA bytes.
struct ThemeColor {
  std::uint8_t r, g, b, a;
};
inline constexpr ThemeColor kDarkBackground{28, 31, 36, 255};
inline constexpr ThemeColor kLightBackground{255, 255, 255, 255};

}  // namespace kl
