// One draw.io page: the XML of an mxGraphModel read into a DiagramPage. Cells with their
// geometry and points, group offsets, the few style keys the drawing uses, and connectors
// from the centre of one shape to the centre of another.
#pragma once

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

struct DrawioGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One mxCell as read: views into the page's XML (or, for the rare attribute with a character
// reference, into the decoded copies the reading keeps beside the cells).
struct DrawioCell {
  std::string_view id;
  std::string_view value;  // as written: references not resolved
  std::string_view style;
  bool vertex = false;
  bool edge = false;
  std::string_view source;
  std::string_view target;
  std::string_view parent;
  std::optional<DrawioGeometry> geometry;
  std::optional<DiagramPoint> source_point;
  std::optional<DiagramPoint> target_point;
  std::vector<DiagramPoint> waypoints;
};

// The pieces of a style string as views into it, in order of appearance; a lookup takes the
// last piece with the key, so a later key replaces an earlier one. Valid while the string is.
class StyleMap {
 public:
  // Replaces the pieces with those of `style` (see parse_style_string).
  void assign(std::string_view style);
  std::optional<std::string_view> find(std::string_view key) const {
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it)
      if (it->first == key) return it->second;
    return std::nullopt;
  }
  // The value of `key`; empty when missing.
  std::string_view at(std::string_view key) const { return find(key).value_or(""); }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> pieces_;
};

// Cells by id (views into the cells' ids): the last cell with an id wins.
using CellIndex = std::unordered_map<std::string_view, std::size_t>;

// The page, or "页「{name}」里没有形状" when the XML holds no cell at all. Malformed or cut XML
// ends the reading silently: the cells read before the fault are used.
ReaderResult<DiagramPage> parse_drawio_page(std::string_view xml, std::string_view page_name);

// What reading a page needs besides the page, kept by a reader of many pages so that each page
// reuses the memory of the one before instead of allocating (and faulting in) its own.
struct DrawioScratch {
  std::vector<DrawioCell> cells;
  std::deque<std::string> decoded;  // attributes with references, resolved; cells view them
  CellIndex index;
  std::unordered_map<std::string_view, DiagramPoint> centres;
};

// parse_drawio_page into `page` (cleared first, its storage reused).
std::expected<void, ReaderError> parse_drawio_page_into(std::string_view xml,
                                                        std::string_view page_name,
                                                        DrawioScratch& scratch, DiagramPage& page);

// "key=value" pieces separated by ";", trimmed; a piece without "=" is a key with an empty
// value. A later key replaces an earlier one.
StyleMap parse_style_string(std::string_view style);

// The character references of a label, decoded in one pass (amp, lt, gt, quot, apos, nbsp as
// a blank, numeric references); "&amp;lt;" stays "&lt;".
std::string decode_html_entities(std::string_view text);

// A label as one line of plain text: tags dropped ("<" starts a tag only before an ASCII
// letter, "/" or "!"; any other "<" and a ">" outside a tag are text), white space runs joined
// into single blanks, trimmed.
std::string html_label_text(std::string_view label);

// The sum of the geometry offsets of the enclosing cells from `parent` up, at most 16 steps.
DiagramPoint ancestor_offset(const std::vector<DrawioCell>& cells, const CellIndex& index,
                             std::string_view parent);

inline bool style_has_key(const StyleMap& style, std::string_view key) {
  return style.find(key).has_value();
}

}  // namespace kl
