// ProcessOn design files (.pos, .posf, .posm): one JSON document whose canvases hold elements
// keyed by id. Every element with a box becomes a shape (drawn from its path actions when they
// all evaluate, else as a rounded rectangle), every element with both ends a connector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/reader_error.hpp"
#include "reader/engine/diagram/diagram_page.hpp"
#include "reader/engine/diagram/json_tree.hpp"

namespace kl {

// JSON nested deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxProcessOnJsonDepth = 512;
// Coordinate expressions longer than this, or nested deeper, yield nothing.
inline constexpr std::size_t kMaxCoordExprBytes = 4096;
inline constexpr int kMaxCoordExprDepth = 64;

ReaderResult<std::vector<SvgPage>> parse_processon(std::span<const std::uint8_t> bytes);

// The element's label: the trimmed non-empty texts of its "textBlock" joined by line feeds.
std::string processon_text(JsonRef element);
// "/lineStyle/color", else (only when absent) "/lineStyle/lineColor"; "#595959" when neither
// exists or the value is not a string.
std::string processon_line_color(JsonRef element);
// One path coordinate: null (or absent) 0, a number its value, a string its expression in w
// and h; none for anything that does not evaluate.
std::optional<double> eval_coord(double w, double h, JsonRef value);
std::optional<double> eval_coord(double w, double h, const nlohmann::json& value);
// The value of one coordinate expression in w and h, or none.
std::optional<double> eval_coord_text(double w, double h, std::string_view expr);

}  // namespace kl
