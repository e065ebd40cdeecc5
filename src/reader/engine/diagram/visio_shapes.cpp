// Reading Shape elements of Visio page and master parts into VisioShape records.
#include "reader/engine/diagram/visio_shapes.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "reader/core/number_text.hpp"

namespace kl {
namespace {

using Event = std::expected<XmlEvent, std::string>;

// The part of a tag name after its last ":", ASCII lower case.
std::string local_name(std::string_view qualified) {
  // A name without a colon is kept whole, so "v:Shape" and "Shape" both become "shape"; callers
  // compare with lower-case names.
  const auto colon = qualified.rfind(':');
  if (colon != std::string_view::npos) qualified.remove_prefix(colon + 1);
  return ascii_lower(qualified);
}

// A reader error counts as the end of the input, so the loops below stop and keep what they have
// read instead of passing the error on.
bool at_end(const Event& ev) {
  return !ev || ev->kind == XmlEventKind::Eof;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Reads through the end tag of the element whose start tag was just read.
void skip_element(XmlTokenizer& reader) {
  // The start tag already read counts as 1, and self-closed elements arrive as Empty and change
  // nothing. With one nested pair inside, the depth goes 1, 2, 1, 0.
  std::size_t depth = 1;
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) return;
    if (ev->kind == XmlEventKind::Start) ++depth;
    if (ev->kind == XmlEventKind::End && --depth == 0) return;
  }
}

// Reads through the next end tag named "cell".
void skip_to_cell_end(XmlTokenizer& reader) {
  // Call this only after a Start event: after a self-closed cell it would read on through the next
  // cell's end tag and lose what lies between.
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) return;
    if (ev->kind == XmlEventKind::End && local_name(ev->name()) == "cell") return;
  }
}

// Cells met before the first row and names that are not a single letter are ignored; a value that
// is no number is stored as 0.
void set_row_value(std::optional<GeometryRow>& row, std::string_view name, std::string_view value) {
  if (!row || name.size() != 1) return;
  double* field = nullptr;
  // Setting bit 0x20 folds an ASCII capital to lower case: 'X' is 0x58 and becomes 0x78, which is
  // 'x'.
  switch (name[0] | 0x20) {
    case 'x':
      field = &row->x;
      break;
    case 'y':
      field = &row->y;
      break;
    case 'a':
      field = &row->a;
      break;
    case 'b':
      field = &row->b;
      break;
    case 'c':
      field = &row->c;
      break;
    case 'd':
      field = &row->d;
      break;
    default:
      return;
  }
  *field = parse_plain_double(value).value_or(0.0);
}

// A cell without V is stored with empty text, so its name still counts as present; a repeated name
// keeps the last value.
void put_cell(VisioCells& cells, std::string_view tag) {
  std::string name = visio_attr(tag, "N");
  if (!name.empty()) cells[std::move(name)] = visio_attr(tag, "V");
}

// The text of a Text element (nested elements' text included) up to its end tag.
std::string read_text(XmlTokenizer& reader) {
  std::string out;
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) break;
    if (ev->kind == XmlEventKind::End && local_name(ev->name()) == "text") break;
    if (ev->kind == XmlEventKind::Text) {
      // A piece whose references cannot be decoded is dropped, while the rest of the text is kept.
      if (auto piece = xml_unescape(ev->content)) out += *piece;
    }
  }
  std::erase(out, '\r');
  return std::string(trim_utf8_white_space(out));
}

std::vector<GeometryRow> read_geometry(XmlTokenizer& reader) {
  std::vector<GeometryRow> rows;
  std::optional<GeometryRow> open;
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) break;
    if (ev->kind == XmlEventKind::End) {
      if (local_name(ev->name()) == "section") break;
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    const std::string name = local_name(ev->name());
    if (name == "row") {
      // Row end tags are ignored: a row stays open and collects cells until the next row starts or
      // the section ends. A self-closed row is therefore kept too, with zeros for its numbers.
      if (open) rows.push_back(std::move(*open));
      open = GeometryRow{ascii_lower(visio_attr(ev->content, "T"))};
    } else if (name == "cell") {
      set_row_value(open, visio_attr(ev->content, "N"), visio_attr(ev->content, "V"));
      if (ev->kind == XmlEventKind::Start) skip_to_cell_end(reader);
    } else if (ev->kind == XmlEventKind::Start) {
      skip_element(reader);
    }
  }
  // The last row has no successor to push it, so without this it would be lost.
  if (open) rows.push_back(std::move(*open));
  return rows;
}

// The cells of a character section: those written directly in a "char" section, or, for a
// "character" section, those of its first row (where Visio itself writes them).
VisioCells read_char_cells(XmlTokenizer& reader, bool in_rows) {
  VisioCells cells;
  bool row_seen = false;
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) break;
    if (ev->kind == XmlEventKind::End) {
      if (local_name(ev->name()) == "section") break;
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    const std::string name = local_name(ev->name());
    if (name == "cell") {
      put_cell(cells, ev->content);
      if (ev->kind == XmlEventKind::Start) skip_to_cell_end(reader);
    } else if (in_rows && name == "row" && !row_seen) {
      row_seen = true;  // read on inside the first row
    } else if (ev->kind == XmlEventKind::Start) {
      // Rows after the first must be skipped whole: put_cell overwrites, so their cells would
      // otherwise replace those of the first row.
      skip_element(reader);
    }
  }
  return cells;
}

std::optional<std::string> rel_id(std::string_view tag) {
  return non_empty(visio_attr(tag, "r:id"));
}

}  // namespace

std::string visio_attr(std::string_view tag, std::string_view name) {
  for (const auto& a : xml_attributes(tag)) {
    if (a.name.size() != name.size() || ascii_lower(a.name) != ascii_lower(name)) continue;
    auto v = xml_unescape(a.value);
    return v ? std::move(*v) : std::string();
  }
  return {};
}

std::vector<VisioShape> collect_visio_shapes(XmlTokenizer& reader, std::string_view end_name,
                                             std::size_t depth) {
  std::vector<VisioShape> shapes;
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) break;
    if (ev->kind == XmlEventKind::End) {
      if (local_name(ev->name()) == end_name) break;
      continue;
    }
    if (ev->kind == XmlEventKind::Empty) {
      // A self-closed Shape has no end tag of its own, so handing it to walk_visio_shapes would
      // swallow the siblings that follow.
      if (local_name(ev->name()) == "shape") {
        VisioShape& s = shapes.emplace_back();
        s.id = visio_attr(ev->content, "ID");
        s.master = non_empty(visio_attr(ev->content, "Master"));
        s.master_shape = non_empty(visio_attr(ev->content, "MasterShape"));
      }
      continue;
    }
    if (ev->kind != XmlEventKind::Start) continue;
    const std::string name = local_name(ev->name());
    if (name == "shape") {
      shapes.push_back(walk_visio_shapes(reader, ev->content, depth));
    } else if (name == "shapes") {
      // With a start depth of 0, the outermost Shapes is met at 0 and its shapes are walked at 1;
      // each group adds one. A Shapes element met at depth 64 is still read, one met at 65 is
      // skipped.
      if (depth > kMaxVisioGroupDepth) {
        skip_element(reader);
        continue;
      }
      auto inner = collect_visio_shapes(reader, "shapes", depth + 1);
      for (auto& s : inner) shapes.push_back(std::move(s));
    } else if (name != "pagecontents" && name != "mastercontents") {
      // The two contents elements are entered just by reading on; other elements are consumed
      // whole, so that nothing inside them is taken for a shape.
      skip_element(reader);
    }
  }
  return shapes;
}

// A child with content has to be consumed through its own end tag before the loop goes on, because
// the first end tag named "shape" that the loop sees is taken as this shape's own.
VisioShape walk_visio_shapes(XmlTokenizer& reader, std::string_view start, std::size_t depth) {
  VisioShape shape;
  shape.id = visio_attr(start, "ID");
  shape.master = non_empty(visio_attr(start, "Master"));
  shape.master_shape = non_empty(visio_attr(start, "MasterShape"));
  shape.line_style = non_empty(visio_attr(start, "LineStyle"));
  shape.fill_style = non_empty(visio_attr(start, "FillStyle"));
  shape.is_foreign = ascii_lower(visio_attr(start, "Type")) == "foreign";
  for (;;) {
    auto ev = reader.next();
    if (at_end(ev)) break;
    if (ev->kind == XmlEventKind::End) {
      if (local_name(ev->name()) == "shape") break;
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    const bool empty = ev->kind == XmlEventKind::Empty;
    const std::string name = local_name(ev->name());
    if (name == "cell") {
      put_cell(shape.cells, ev->content);
      if (!empty) skip_to_cell_end(reader);
    } else if (name == "rel" && empty) {
      shape.image_rel = rel_id(ev->content);
      if (!shape.image_rel) shape.image_rel = non_empty(visio_attr(ev->content, "id"));
    } else if (empty) {
      // Past this line the element has an end tag. A self-closed Text, Section or ForeignData must
      // not get further, since the readers below would run on into its siblings.
      continue;
    } else if (name == "text") {
      shape.text = read_text(reader);
    } else if (name == "shapes") {
      // Members nested too deep are left out, which also bounds every walk over the tree.
      if (depth > kMaxVisioGroupDepth) {
        skip_element(reader);
      } else {
        shape.children = collect_visio_shapes(reader, "shapes", depth + 1);
      }
    } else if (name == "section") {
      const std::string kind = ascii_lower(visio_attr(ev->content, "N"));
      if (kind == "geometry") {
        shape.geometry = read_geometry(reader);
      } else if (kind == "char" || kind == "character") {
        shape.char_cells = read_char_cells(reader, kind == "character");
      } else {
        skip_element(reader);
      }
    } else if (name == "foreigndata") {
      for (;;) {
        auto in = reader.next();
        if (at_end(in)) break;
        if (in->kind == XmlEventKind::End && local_name(in->name()) == "foreigndata") break;
        if (in->kind == XmlEventKind::Empty && local_name(in->name()) == "rel")
          shape.image_rel = rel_id(in->content);
      }
    } else {
      skip_element(reader);
    }
  }
  return shape;
}

void index_master_shapes(const VisioShape& shape,
                         std::unordered_map<std::string, VisioShape>& shapes_by_id) {
  // The map holds full copies: a group 5 with member 6 is stored under 5, member included, and 6
  // is stored again by itself. A parent goes in before its members, so a member that repeats its
  // id replaces it.
  if (!shape.id.empty()) shapes_by_id.insert_or_assign(shape.id, shape);
  for (const auto& child : shape.children) index_master_shapes(child, shapes_by_id);
}

}  // namespace kl
