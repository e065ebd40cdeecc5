// The snap bar: a small always-on-top strip docked to a screen edge that takes dropped files,
// with its drop log. The commands are in snapbar_commands.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/placement.hpp"

namespace kl {

class AppState;
class WindowHost;
struct DragReport;

// Where the settings put the bar: the edge, and the window's physical corner when both
// coordinates are stored and finite (rounded, saturated). A poisoned lock: left, no corner.
struct SnapBarPlacement {
  SnapEdge edge = SnapEdge::Left;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
};
SnapBarPlacement read_snap_bar_placement(AppState& state);

// Sizes the bar's window for its edge, moves it to its saved corner when that is still on a
// monitor, else centres it along its edge of the work area; shows it and installs its drop
// target. Main thread; every failing step is skipped.
void place_snap_bar(AppState& state, WindowHost& host, const SnapBarPlacement& placement);

// The visible bar inside the window of `edge` (window-relative, physical) at `dpi`.
ScreenRect snap_bar_visible_region(std::uint32_t dpi, SnapEdge edge);

// The snap bar's web view takes over every drag; "install windows=N" is logged.
void install_snap_drop_targets(AppState& state, WindowHost& host);

// "snap-drop.log" in the data folder: one line "<unix seconds> <message>". The file is kept
// under 1 MiB: past that only its newest half (from a line start) is kept. Never fails.
inline constexpr std::uintmax_t kSnapDropLogLimit = 1024 * 1024;
void append_snap_drop_log(AppState& state, std::string_view message);
// The same on a given file (tests).
void append_drop_log_line(const std::filesystem::path& file, std::string_view message,
                          std::uintmax_t limit = kSnapDropLogLimit);

// A drag over a window's web view as the pages see it: the snap bar's phases go to every page
// (and enter, leave and drop to the log), any other window's to its own page. An enter without
// files is not reported; a drop without files is logged as "drop-empty" and not sent.
void on_window_drag(AppState& state, WindowHost& host, const DragReport& report);

// "sm://open-files" with the paths to every page; the snap bar and a later launch use it.
void emit_open_files(WindowHost& host, const std::vector<std::string>& paths);

}  // namespace kl
