#include "reader/engine/diagram/drawio_page.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/core/number_text.hpp"
#include "text/html_util.hpp"

namespace kl {
namespace {

constexpr int kMaxAncestorSteps = 16;

// Whether the local part of an element name is `lower`, ASCII case ignored.
bool local_name_is(std::string_view qname, std::string_view lower) {
  if (auto colon = qname.find(':'); colon != std::string_view::npos) qname.remove_prefix(colon + 1);
  if (qname.size() != lower.size()) return false;
  for (std::size_t i = 0; i < qname.size(); ++i) {
    char c = qname[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An attribute's value with its references resolved; empty when one cannot be resolved.
std::string attr_text(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  auto v = xml_unescape(raw);
  return v ? std::move(*v) : std::string();
}

// The raw values of the first attributes with the names asked for.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> first_attrs(
    const std::vector<XmlAttribute>& attrs, const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> out;
  for (const auto& a : attrs)
    for (std::size_t k = 0; k < N; ++k)
      if (!out[k] && a.name == names[k]) {
        out[k] = a.value;
        break;
      }
  return out;
}

std::string attr_or_empty(const std::optional<std::string_view>& raw) {
  return raw ? attr_text(*raw) : std::string();
}

double number_or_zero(const std::optional<std::string_view>& raw) {
  if (!raw) return 0.0;
  if (raw->find('&') == std::string_view::npos) return parse_plain_double(*raw).value_or(0.0);
  return parse_plain_double(attr_text(*raw)).value_or(0.0);
}

struct StackEntry {
  bool in_cell = false;
  std::size_t cell = 0;
};

constexpr std::array<std::string_view, 7> kCellAttrs = {"id",     "value",  "style", "vertex",
                                                        "edge",   "source", "target"};
constexpr std::array<std::string_view, 4> kGeometryAttrs = {"x", "y", "width", "height"};
constexpr std::array<std::string_view, 3> kPointAttrs = {"x", "y", "as"};

std::vector<DrawioCell> read_cells(std::string_view xml) {
  std::vector<DrawioCell> cells;
  std::vector<StackEntry> stack;
  XmlTokenizer tok(xml);
  for (;;) {
    auto ev = tok.next();
    if (!ev || ev->kind == XmlEventKind::Eof) break;  // a fault ends the reading like the end
    const bool start = ev->kind == XmlEventKind::Start;
    if (ev->kind == XmlEventKind::End) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (!start && ev->kind != XmlEventKind::Empty) continue;
    const std::string_view name = ev->name();
    const StackEntry top = stack.empty() ? StackEntry{} : stack.back();
    if (local_name_is(name, "mxcell")) {
      const auto attrs = xml_attributes(ev->content);
      std::array<std::string_view, 8> names{};
      std::copy(kCellAttrs.begin(), kCellAttrs.end(), names.begin());
      names[7] = "parent";
      const auto v = first_attrs(attrs, names);
      DrawioCell c;
      c.id = attr_or_empty(v[0]);
      if (v[1]) {
        if (v[1]->find('&') == std::string_view::npos)
          c.value = std::string(*v[1]);
        else
          c.value = decode_html_entities(attr_text(*v[1]));
      }
      c.style = attr_or_empty(v[2]);
      c.vertex = attr_or_empty(v[3]) == "1";
      c.edge = attr_or_empty(v[4]) == "1";
      c.source = attr_or_empty(v[5]);
      c.target = attr_or_empty(v[6]);
      c.parent = attr_or_empty(v[7]);
      cells.push_back(std::move(c));
      if (start) stack.push_back({true, cells.size() - 1});
    } else if (local_name_is(name, "mxgeometry")) {
      const bool attach = top.in_cell;
      if (attach) {
        const auto v = first_attrs(xml_attributes(ev->content), kGeometryAttrs);
        cells[top.cell].geometry = DrawioGeometry{number_or_zero(v[0]), number_or_zero(v[1]),
                                                  number_or_zero(v[2]), number_or_zero(v[3])};
      }
      if (start) stack.push_back({attach, top.cell});
    } else if (local_name_is(name, "mxpoint")) {
      if (top.in_cell) {
        const auto v = first_attrs(xml_attributes(ev->content), kPointAttrs);
        const DiagramPoint p{number_or_zero(v[0]), number_or_zero(v[1])};
        const std::string as = attr_or_empty(v[2]);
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
      stack.push_back(top);
    }
  }
  return cells;
}

double style_number(const StyleMap& style, std::string_view key, double fallback) {
  const auto v = style.find(key);
  if (!v) return fallback;
  return parse_plain_double(*v).value_or(fallback);
}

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
    if (c == '<' && i + 1 < label.size() &&
        (is_ascii_letter(label[i + 1]) || label[i + 1] == '/' || label[i + 1] == '!')) {
      gap = true;
      const std::size_t close = label.find('>', i + 1);
      i = close == std::string_view::npos ? label.size() : close + 1;
      continue;
    }
    std::size_t n = 1;
    bool space = false;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      n = std::max<std::size_t>(utf8_sequence(label, i), 1);
      space = trim_utf8_white_space(label.substr(i, n)).empty();
    }
    if (space) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(label.substr(i, n));
    }
    i += n;
  }
  return out;
}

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
  const std::vector<DrawioCell> cells = read_cells(xml);
  if (cells.empty()) {
    return std::unexpected(reader_error(ReaderErrorKind::Generic, kTitleDiagramUnparsable,
                                        fmt::format("页「{}」里没有形状", page_name)));
  }
  CellIndex index;
  index.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!cells[i].id.empty()) index.insert_or_assign(std::string_view(cells[i].id), i);

  DiagramPage page;
  std::unordered_map<std::string_view, DiagramPoint> centres;
  centres.reserve(cells.size());
  StyleMap style;
  for (const auto& c : cells) {
    if (!c.vertex) continue;
    const DrawioGeometry g = c.geometry.value_or(DrawioGeometry{});
    const DiagramPoint off = ancestor_offset(cells, index, c.parent);
    style.assign(c.style);
    DiagramShape s;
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
    s.text = html_label_text(c.value);
    s.x = g.x + off.x;
    s.y = g.y + off.y;
    s.width = g.width > 0 ? g.width : 120;
    s.height = g.height > 0 ? g.height : 40;
    if (!c.id.empty())
      centres.insert_or_assign(std::string_view(c.id),
                               DiagramPoint{s.x + s.width * 0.5, s.y + s.height * 0.5});
    page.shapes.push_back(std::move(s));
  }
  for (const auto& c : cells) {
    if (!c.edge) continue;
    const DiagramPoint off = ancestor_offset(cells, index, c.parent);
    DiagramEdge e;
    e.start = terminal(centres, c.source, c.source_point, off);
    e.end = terminal(centres, c.target, c.target_point, off);
    e.points.reserve(c.waypoints.size());
    for (const auto& p : c.waypoints) e.points.push_back({p.x + off.x, p.y + off.y});
    style.assign(c.style);
    const auto arrow = style.find("endArrow");
    e.end_arrow = !arrow || !(arrow->empty() || *arrow == "none");
    e.stroke = style.find("strokeColor").value_or("#000000");
    e.font_size = style_number(style, "fontSize", 11);
    e.text = html_label_text(c.value);
    page.edges.push_back(std::move(e));
  }
  return page;
}

}  // namespace kl
