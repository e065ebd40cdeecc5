// Drawing a DiagramPage as one standalone SVG document (a single line, every number with one
// decimal), and listing the page's text lines for the engine's text and search.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

inline constexpr double kSvgMargin = 24;

// The SVG of the page, or none when it has nothing to draw (no shapes and no edges, or no x
// extent at all). The frame always holds the origin and keeps a margin of 24 on every side.
std::optional<std::string> render_svg(const DiagramPage& page);

// Appends the text elements of one label centred on (cx, cy): one per line, sizes outside
// 6-72 drawn at 12, lines estimated wider than max_width cut with "…". Nothing for a label
// that is blank.
void svg_text(std::string& out, std::string_view text, double cx, double cy, std::string_view color,
              double font_size, double max_width);

// The colour for a fill or stroke attribute: "none", "#" and 3 or 6 hex digits as given, or
// the fallback for anything else.
std::string svg_color(std::string_view value, std::string_view fallback);

// The trimmed non-empty lines of every shape's and then every edge's label.
std::vector<std::string> split_label_lines(const DiagramPage& page);

// The SvgPage of a drawn page named `name`, or none when the page draws nothing.
std::optional<SvgPage> make_svg_page(std::string name, const DiagramPage& page);

}  // namespace kl
