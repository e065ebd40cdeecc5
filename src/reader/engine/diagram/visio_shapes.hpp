// Visio shapes: the Shape elements of a page or master part read into records, their cells
// completed from their masters, and their conversion into the boxes and connectors of a
// DiagramPage (96 px per inch, y flipped so that it points down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/container/xml_tokenizer.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

// Group members nested deeper than this below a page's or master's own shapes are left out.
inline constexpr std::size_t kMaxVisioGroupDepth = 64;

using VisioCells = std::unordered_map<std::string, std::string>;

// One row of a Geometry section: its kind (the T attribute, lower case) and its numbers.
struct GeometryRow {
  std::string kind;
  double x = 0, y = 0, a = 0, b = 0, c = 0, d = 0;
};

struct VisioShape {
  std::string id;
  std::vector<GeometryRow> geometry;  // the last Geometry section read
  std::string text;                   // trimmed, carriage returns removed
  std::vector<VisioShape> children;   // group members in document order
  std::optional<std::string> master;
  std::optional<std::string> master_shape;
  std::optional<std::string> line_style;
  std::optional<std::string> fill_style;
  std::optional<std::string> image_rel;
  VisioCells cells;       // shape-level cells: name -> value text
  VisioCells char_cells;  // the cells of the character section
  bool is_foreign = false;
};

struct VisioMaster {
  std::optional<VisioShape> top_shape;
  std::unordered_map<std::string, VisioShape> shapes_by_id;  // every shape at any depth
};

using VisioStyleSheet = VisioCells;

struct VisioLookups {
  std::unordered_map<std::string, VisioMaster> masters;
  std::unordered_map<std::string, VisioStyleSheet> style_sheets;
  // page relationship Id -> data URI
  std::unordered_map<std::string, std::shared_ptr<const std::string>> images;
};

struct VisioConverter {
  DiagramPage page;
  const VisioLookups& lookups;
  double page_height = 0;  // px
  double scale = 96.0;     // px per inch
  // Bytes of data URIs the page may still draw: an image shape beyond it is an ordinary box.
  std::size_t image_bytes_left = SIZE_MAX;
};

// The shapes read until the end of the element whose local name (lower case) is `end_name`, or
// to the end of the input; a reader error ends the list silently. `depth` counts the Shapes
// elements around the reader's position.
std::vector<VisioShape> collect_visio_shapes(XmlTokenizer& reader, std::string_view end_name,
                                             std::size_t depth = 0);

// One Shape element, read right after its start tag (`start` is the tag's content) through its
// end tag, the end of the input or a reader error.
VisioShape walk_visio_shapes(XmlTokenizer& reader, std::string_view start, std::size_t depth = 0);

// Adds the shape and all its descendants under their non-empty ids (a later id wins).
void index_master_shapes(const VisioShape& shape,
                         std::unordered_map<std::string, VisioShape>& shapes_by_id);

// The value of the attribute whose whole name equals `name` under ASCII case folding,
// references decoded; empty when absent or undecodable.
std::string visio_attr(std::string_view tag, std::string_view name);

// The effective cells and geometry: the shape's own, then its master shape's, then its
// master's top shape's (missing cell names only; geometry whole from the first with rows).
std::pair<VisioCells, std::vector<GeometryRow>> resolve_visio_cells(
    const VisioShape& shape, const std::optional<std::string>& inherited_master,
    const std::unordered_map<std::string, VisioMaster>& masters);

// The cell's value text trimmed and read as a decimal number; none when missing or no number.
std::optional<double> cell_number(const VisioCells& cells, std::string_view name);

// "#..." as written, or a palette index 0-23; none for anything else (and for "themed").
std::optional<std::string> visio_color(const std::string* text);
std::string visio_color_or(const std::string* text, const VisioCells* fallback,
                           std::string_view name, std::string_view fallback_color);

// Appends the conversion of each shape of the list, in order, to the converter's page. `ox`
// and `oy` are the list's offset on the page in inches.
void visio_shape_geometry(VisioConverter& conv, const std::vector<VisioShape>& shapes, double ox,
                          double oy, const std::optional<std::string>& inherited_master);

// The greatest top edge in inches (Visio y, upwards) reached by the shapes and their members.
double visio_content_top(const std::vector<VisioShape>& shapes, double ox, double oy,
                         const std::unordered_map<std::string, VisioMaster>& masters);

}  // namespace kl
