// Where the pop-out windows and the snap bar go: pure arithmetic on physical-pixel rectangles,
// free of any window system so it can be tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/window_geometry.hpp"

namespace kl {

// A pop-out beside the main window: on its right when at least `min_width` is free there,
// else on its left, else centred in the work area; as tall as the main window (at most the
// work area), as wide as the free room and the main window allow but at least `min_width`.
ScreenRect popout_rect_beside(const ScreenRect& main, const ScreenRect& work,
                              std::uint32_t min_width);

// The pop-out's minimum width in physical pixels: 480 logical at `dpi` (0 counts as 96).
std::uint32_t popout_min_width(std::uint32_t dpi);

// The screen edge the snap bar is docked to, with its stored names.
enum class SnapEdge : std::uint8_t { Left = 0, Right = 1, Top = 2 };
std::string_view snap_edge_name(SnapEdge e);
// "top" and "right" exactly; every other text is the left edge.
SnapEdge snap_edge_from_setting(std::string_view s);

// Logical sizes: the bar's window and the visible bar inside it, per edge.
inline constexpr std::pair<int, int> kSnapWindowTop{148, 50}, kSnapWindowSide{50, 148};
inline constexpr std::pair<int, int> kSnapBarTop{108, 30}, kSnapBarSide{30, 108};
inline constexpr int kSnapMargin = 20;

std::pair<int, int> snap_window_logical(SnapEdge e);
// Physical sizes at `dpi` (0 counts as 96), each side at least 1.
std::pair<std::uint32_t, std::uint32_t> snap_bar_outer_size(std::uint32_t dpi, SnapEdge e);
std::pair<std::uint32_t, std::uint32_t> snap_bar_inner_size(std::uint32_t dpi, SnapEdge e);
std::int32_t snap_bar_margin(std::uint32_t dpi);
// From the visible bar's corner to its window's corner.
std::pair<std::int32_t, std::int32_t> snap_window_offset(SnapEdge e, std::int32_t margin);

// The visible bar's corner docked to `edge` of the work area, keeping its place along it.
std::pair<std::int32_t, std::int32_t> dock_position(const ScreenRect& bar, const ScreenRect& work,
                                                    SnapEdge edge);

// The edge nearest the visible bar's corner (bx, by) of a bar of width `bar_width`: right when
// strictly nearer than both others, else top when strictly nearer than left, else left. The
// bottom edge is never chosen.
SnapEdge nearest_snap_edge(std::int64_t bx, std::int64_t by, std::uint32_t bar_width,
                           const ScreenRect& work);

}  // namespace kl
