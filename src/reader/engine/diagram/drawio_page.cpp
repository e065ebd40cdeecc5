/*
 * Turns the XML of one draw.io page into shapes and edges in absolute page pixels. read_cells
 * first flattens the element tree into a list of cells whose strings are views into the XML or
 * into the scratch's decoded copies, so both must stay alive and unchanged until the page is
 * built. parse_drawio_page_into then indexes the cells by id, places the vertices and records
 * their centres, and resolves the edges last, because an edge may name a vertex written after it.
 * Coordinates in the source are relative to the parent cell; ancestor_offset adds up what the
 * ancestors contribute.
 */
#include "reader/engine/diagram/drawio_page.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/core/number_text.hpp"
#include "text/html_util.hpp"

namespace kl {
namespace {

// Parents are followed by id, so a cell that is its own ancestor would keep the walk going forever
// without this bound. Nesting deeper than 16 levels loses the offsets of the outermost levels.
constexpr int kMaxAncestorSteps = 16;

// Whether the local part of an element name is `lower`, ASCII case ignored.
bool local_name_is(std::string_view qname, std::string_view lower) {
  // A namespace prefix is dropped, so mx:mxCell counts as mxCell.
  if (auto colon = qname.find(':'); colon != std::string_view::npos) qname.remove_prefix(colon + 1);
  if (qname.size() != lower.size()) return false;
  for (std::size_t i = 0; i < qname.size(); ++i) {
    char c = qname[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An attribute's value with its references resolved (a copy kept in `decoded` when it has
// any); empty when one cannot be resolved.
std::string_view attr_text(std::string_view raw, std::deque<std::string>& decoded) {
  if (raw.find('&') == std::string_view::npos) return raw;
  auto v = xml_unescape(raw);
  if (!v) return {};
  // A deque leaves its elements where they are when it grows at the end, so views handed out
  // earlier stay valid; a vector could move the strings and leave those views dangling.
  return decoded.emplace_back(std::move(*v));
}

// Whether an attribute's value, references resolved, is "1".
bool is_one(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return raw == "1";
  auto v = xml_unescape(raw);
  return v && *v == "1";
}

// Bad input never fails the page: a value that is no number, or has a reference that cannot be
// resolved, counts as 0.
double number_or_zero(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return parse_plain_double(raw).value_or(0.0);
  auto v = xml_unescape(raw);
  return v ? parse_plain_double(*v).value_or(0.0) : 0.0;
}

// What an open element passes on to its children: whether they lie inside an mxCell, and which
// one. The cell is kept as an index because the vector may reallocate as it grows; it means
// nothing while in_cell is false.
struct StackEntry {
  bool in_cell = false;
  std::size_t cell = 0;
};

// Calls `take(k, value)` for the first attribute of the tag named names[k], for each k; the
// names are compared as written.
template <std::size_t N, typename Take>
void first_attrs(std::string_view tag, const std::array<std::string_view, N>& names, Take take) {
  // A repeated attribute is ignored after its first occurrence: x="1" x="2" gives 1.
  std::array<bool, N> seen{};
  XmlAttributeCursor cur(tag);
  XmlAttribute a;
  while (cur.next(a))
    for (std::size_t k = 0; k < N; ++k)
      if (!seen[k] && a.name == names[k]) {
        seen[k] = true;
        take(k, a.value);
        break;
      }
}

// The callbacks in read_cells select the field by position in these arrays, so reordering or
// inserting a name means changing the matching callback as well.
constexpr std::array<std::string_view, 8> kCellAttrs = {"id",   "value",  "style",  "vertex",
                                                        "edge", "source", "target", "parent"};
constexpr std::array<std::string_view, 4> kGeometryAttrs = {"x", "y", "width", "height"};
constexpr std::array<std::string_view, 3> kPointAttrs = {"x", "y", "as"};

// Walks the tokenizer's events with a stack holding one entry for each open element, so that a
// geometry or point finds its owning cell however deeply it is nested. The cells come out in
// document order.
void read_cells(std::string_view xml, DrawioScratch& scratch) {
  std::vector<DrawioCell>& cells = scratch.cells;
  std::deque<std::string>& decoded = scratch.decoded;
  cells.clear();
  decoded.clear();
  // About one cell for every 200 bytes of a typical page.
  cells.reserve(std::min<std::size_t>(xml.size() / 200 + 16, 1 << 20));
  std::vector<StackEntry> stack;
  XmlTokenizer tok(xml);
  for (;;) {
    auto ev = tok.next();
    if (!ev || ev->kind == XmlEventKind::Eof) break;  // a fault ends the reading like the end
    const bool start = ev->kind == XmlEventKind::Start;
    if (ev->kind == XmlEventKind::End) {
      // A stray end tag with nothing open is ignored.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    // Text and other events carry no cells. An element closed in its own tag is handled below but
    // never pushed, which is why each push there depends on start.
    if (!start && ev->kind != XmlEventKind::Empty) continue;
    const std::string_view name = ev->name();
    const StackEntry top = stack.empty() ? StackEntry{} : stack.back();
    if (local_name_is(name, "mxcell")) {
      DrawioCell& c = cells.emplace_back();
      first_attrs(ev->content, kCellAttrs, [&](std::size_t k, std::string_view v) {
        switch (k) {
          case 0:
            c.id = attr_text(v, decoded);
            break;
          case 1:
            // Kept as written, unlike the other strings: label_text resolves it later in reused
            // buffers, and only for cells that are drawn.
            c.value = v;
            break;
          case 2:
            c.style = attr_text(v, decoded);
            break;
          case 3:
            c.vertex = is_one(v);
            break;
          case 4:
            c.edge = is_one(v);
            break;
          case 5:
            c.source = attr_text(v, decoded);
            break;
          case 6:
            c.target = attr_text(v, decoded);
            break;
          default:
            c.parent = attr_text(v, decoded);
            break;
        }
      });
      if (start) stack.push_back({true, cells.size() - 1});
    } else if (local_name_is(name, "mxgeometry")) {
      // A geometry outside any cell is dropped; a second one in the same cell replaces the first.
      const bool attach = top.in_cell;
      if (attach) {
        DrawioGeometry g;
        first_attrs(ev->content, kGeometryAttrs, [&](std::size_t k, std::string_view v) {
          (k == 0 ? g.x : k == 1 ? g.y : k == 2 ? g.width : g.height) = number_or_zero(v);
        });
        cells[top.cell].geometry = g;
      }
      if (start) stack.push_back({attach, top.cell});
    } else if (local_name_is(name, "mxpoint")) {
      if (top.in_cell) {
        DiagramPoint p;
        std::string_view as;
        // Declared outside the callback because `as` may still point into it after the callback
        // has returned.
        std::string as_decoded;
        first_attrs(ev->content, kPointAttrs, [&](std::size_t k, std::string_view v) {
          if (k == 0) {
            p.x = number_or_zero(v);
          } else if (k == 1) {
            p.y = number_or_zero(v);
          } else if (v.find('&') == std::string_view::npos) {
            as = v;
          } else if (auto d = xml_unescape(v)) {
            as_decoded = std::move(*d);
            as = as_decoded;
          }
        });
        DrawioCell& c = cells[top.cell];
        if (as == "sourcePoint")
          c.source_point = p;
        else if (as == "targetPoint")
          c.target_point = p;
        else
          c.waypoints.push_back(p);
      }
      if (start) stack.push_back(top);
    } else if (start) {
      // Other elements hand their parent's entry down, so points wrapped in an Array inside the
      // geometry still reach the cell.
      stack.push_back(top);
    }
  }
}

// Buffers for turning labels into text, reused from cell to cell.
struct LabelScratch {
  std::string xml;
  std::string html;
};

// The plain text of a label as written in its attribute: references resolved (none at all when
// one cannot be), then the markup's entities, then the markup dropped.
std::string label_text(std::string_view raw, LabelScratch& s) {
  // Without an ampersand there is nothing to decode at either level, so both buffers are skipped.
  if (raw.find('&') == std::string_view::npos) return html_label_text(raw);
  s.xml.clear();
  if (!xml_unescape_append(s.xml, raw)) return {};
  s.html.clear();
  // The second decoding is needed because labels are markup escaped once more for the attribute:
  // "a &amp;lt; b" becomes "a &lt; b" in s.xml and "a < b" in s.html.
  decode_entities_append(s.html, s.xml);
  return html_label_text(s.html);
}

// A missing key and a value that is no number both give the fallback.
double style_number(const StyleMap& style, std::string_view key, double fallback) {
  const auto v = style.find(key);
  if (!v) return fallback;
  return parse_plain_double(*v).value_or(fallback);
}

// Where an edge ends: the centre of the connected vertex if there is one, else the edge's own
// point, else the origin. Centres are already absolute, so only the point is moved by the offset.
DiagramPoint terminal(const std::unordered_map<std::string_view, DiagramPoint>& centres,
                      std::string_view id, const std::optional<DiagramPoint>& point,
                      DiagramPoint offset) {
  if (auto it = centres.find(id); it != centres.end()) return it->second;
  if (point) return {point->x + offset.x, point->y + offset.y};
  return {0, 0};
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Splits at semicolons, then each piece at its first equals sign, so a value may itself contain
// one. "ellipse;;fillColor = #fff" gives ellipse with an empty value and fillColor with #fff;
// blank pieces are skipped.
void StyleMap::assign(std::string_view style) {
  pieces_.clear();
  for (std::size_t from = 0; from <= style.size();) {
    std::size_t semi = style.find(';', from);
    if (semi == std::string_view::npos) semi = style.size();
    const std::string_view piece = trim_utf8_white_space(style.substr(from, semi - from));
    from = semi + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pieces_.emplace_back(piece, std::string_view());
    } else {
      pieces_.emplace_back(trim_utf8_white_space(piece.substr(0, eq)),
                           trim_utf8_white_space(piece.substr(eq + 1)));
    }
  }
}

StyleMap parse_style_string(std::string_view style) {
  StyleMap out;
  out.assign(style);
  return out;
}

std::string decode_html_entities(std::string_view text) {
  return decode_entities(text);
}

std::string html_label_text(std::string_view label) {
  // One pass: tags become a blank, and runs of white space one blank between words.
  std::string out;
  out.reserve(label.size());
  bool gap = false;
  for (std::size_t i = 0; i < label.size();) {
    const char c = label[i];
    const auto b = static_cast<unsigned char>(c);
    // Only a "<" followed by a letter, "/" or "!" opens a tag, so the sign in "a < b" stays in the
    // text.
    if (c == '<' && i + 1 < label.size() &&
        (is_ascii_letter(label[i + 1]) || label[i + 1] == '/' || label[i + 1] == '!')) {
      gap = true;
      // A tag that is never closed swallows the rest of the label.
      const std::size_t close = label.find('>', i + 1);
      i = close == std::string_view::npos ? label.size() : close + 1;
      continue;
    }
    std::size_t n = 1;
    bool space = false;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      // At least one byte is taken, so the loop advances even where no valid sequence starts.
      n = std::max<std::size_t>(utf8_sequence(label, i), 1);
      space = trim_utf8_white_space(label.substr(i, n)).empty();
    }
    if (space) {
      gap = true;
    } else {
      // The blank is written only when another word follows, so the result has none at either end.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(label.substr(i, n));
    }
    i += n;
  }
  return out;
}

// The sum starts at the parent, not at the cell itself: with a parent at (100, 50) inside a layer
// without geometry, the result is (100, 50). The walk ends at the first id that is not indexed.
DiagramPoint ancestor_offset(const std::vector<DrawioCell>& cells, const CellIndex& index,
                             std::string_view parent) {
  DiagramPoint off;
  std::string_view id = parent;
  for (int step = 0; step < kMaxAncestorSteps; ++step) {
    auto it = index.find(id);
    if (it == index.end()) break;
    const DrawioCell& c = cells[it->second];
    if (c.geometry) {
      off.x += c.geometry->x;
      off.y += c.geometry->y;
    }
    id = c.parent;
  }
  return off;
}

ReaderResult<DiagramPage> parse_drawio_page(std::string_view xml, std::string_view page_name) {
  DrawioScratch scratch;
  DiagramPage page;
  auto done = parse_drawio_page_into(xml, page_name, scratch, page);
  if (!done) return std::unexpected(std::move(done.error()));
  // The page owns its strings, so it outlives the local scratch.
  return page;
}

std::expected<void, ReaderError> parse_drawio_page_into(std::string_view xml,
                                                        std::string_view page_name,
                                                        DrawioScratch& scratch, DiagramPage& page) {
  page.shapes.clear();
  page.edges.clear();
  read_cells(xml, scratch);
  const std::vector<DrawioCell>& cells = scratch.cells;
  // Only a page without a single mxCell is an error; one whose cells are neither vertices nor
  // edges succeeds and is empty.
  if (cells.empty()) {
    return std::unexpected(reader_error(ReaderErrorKind::Generic, kTitleDiagramUnparsable,
                                        fmt::format("页「{}」里没有形状", page_name)));
  }
  CellIndex& index = scratch.index;
  index.clear();
  index.reserve(cells.size());
  // When an id is repeated, the last cell wins. Empty ids stay out, so an empty parent ends the
  // ancestor walk.
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!cells[i].id.empty()) index.insert_or_assign(cells[i].id, i);

  {
    std::size_t vertices = 0, edges = 0;
    for (const auto& c : cells) {
      vertices += c.vertex;
      edges += c.edge;
    }
    page.shapes.reserve(vertices);
    page.edges.reserve(edges);
  }
  auto& centres = scratch.centres;
  centres.clear();
  centres.reserve(cells.size());
  StyleMap style;
  LabelScratch labels;
  for (const auto& c : cells) {
    if (!c.vertex) continue;
    const DrawioGeometry g = c.geometry.value_or(DrawioGeometry{});
    const DiagramPoint off = ancestor_offset(cells, index, c.parent);
    style.assign(c.style);
    DiagramShape& s = page.shapes.emplace_back();
    // The first match decides: "rhombus;rounded=1" is a diamond.
    if (style_has_key(style, "ellipse"))
      s.kind = ShapeKind::Ellipse;
    else if (style_has_key(style, "rhombus"))
      s.kind = ShapeKind::Diamond;
    else if (style.at("rounded") == "1")
      s.kind = ShapeKind::RoundedRect;
    else
      s.kind = ShapeKind::Rect;
    s.fill = style.find("fillColor").value_or("#ffffff");
    s.stroke = style.find("strokeColor").value_or("#000000");
    s.font_color = style.find("fontColor").value_or("#000000");
    s.font_size = style_number(style, "fontSize", 12);
    s.text = label_text(c.value, labels);
    s.x = g.x + off.x;
    s.y = g.y + off.y;
    // Each side is judged on its own: width 0 with height 60 gives 120 x 60. This comes before the
    // centre is computed, so edges meet the box as drawn.
    s.width = g.width > 0 ? g.width : 120;
    s.height = g.height > 0 ? g.height : 40;
    if (!c.id.empty())
      centres.insert_or_assign(c.id, DiagramPoint{s.x + s.width * 0.5, s.y + s.height * 0.5});
  }
  // A cell marked as both vertex and edge is drawn as both.
  for (const auto& c : cells) {
    if (!c.edge) continue;
    const DiagramPoint off = ancestor_offset(cells, index, c.parent);
    DiagramEdge& e = page.edges.emplace_back();
    e.start = terminal(centres, c.source, c.source_point, off);
    e.end = terminal(centres, c.target, c.target_point, off);
    e.points.reserve(c.waypoints.size());
    // Waypoints are relative to the parent too, so they take the same offset as the end points.
    for (const auto& p : c.waypoints) e.points.push_back({p.x + off.x, p.y + off.y});
    style.assign(c.style);
    const auto arrow = style.find("endArrow");
    // An edge has an arrow unless the style says otherwise: a missing endArrow keeps it, while
    // "none" or an empty value removes it.
    e.end_arrow = !arrow || !(arrow->empty() || *arrow == "none");
    e.stroke = style.find("strokeColor").value_or("#000000");
    e.font_size = style_number(style, "fontSize", 11);
    e.text = label_text(c.value, labels);
  }
  return {};
}

}  // namespace kl
