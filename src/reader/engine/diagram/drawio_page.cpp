#include "reader/engine/diagram/drawio_page.hpp"

#include <locale.h>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "text/html_util.hpp"

namespace kl {
namespace {

constexpr int kMaxAncestorSteps = 16;

// The local part of an element name, ASCII lower-cased.
std::string local_name(std::string_view qname) {
  if (auto colon = qname.find(':'); colon != std::string_view::npos) qname.remove_prefix(colon + 1);
  std::string out(qname);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of the first attribute named exactly `name`, references resolved; empty when
// missing or when a reference cannot be resolved.
std::string drawio_attr(const std::vector<XmlAttribute>& attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.name != name) continue;
    auto v = xml_unescape(a.value);
    return v ? std::move(*v) : std::string();
  }
  return {};
}

// A whole text in decimal floating-point syntax (also inf, infinity, nan); none otherwise.
std::optional<double> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  double v = 0;
#if defined(_LIBCPP_VERSION)
  // libc++ (the fuzz build) has no floating-point from_chars: strtod in the C locale, which
  // also gives infinities and zeros for values out of range.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(body);
  if (text.empty() || text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))
    return std::nullopt;
  char* end = nullptr;
  v = ::strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (body.starts_with("0x") || body.starts_with("-0x") || body.starts_with("0X") ||
      body.starts_with("-0X"))
    return std::nullopt;  // hexadecimal floats are no decimal syntax
#else
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest value, as a float parse gives it.
    const bool neg = body.front() == '-';
    const bool tiny =
        body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  if (r.ptr != body.data() + body.size()) return std::nullopt;
#endif
  // from_chars also takes "nan(...)"; only the bare word is a number here.
  if (std::isnan(v) && body.find('(') != std::string_view::npos) return std::nullopt;
  return v;
}

double number_or_zero(const std::vector<XmlAttribute>& attrs, std::string_view name) {
  return parse_number(drawio_attr(attrs, name)).value_or(0.0);
}

struct StackEntry {
  bool in_cell = false;
  std::size_t cell = 0;
};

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
    const std::string name = local_name(ev->name());
    const StackEntry top = stack.empty() ? StackEntry{} : stack.back();
    if (name == "mxcell") {
      const auto attrs = xml_attributes(ev->content);
      DrawioCell c;
      c.id = drawio_attr(attrs, "id");
      c.value = decode_html_entities(drawio_attr(attrs, "value"));
      c.style = drawio_attr(attrs, "style");
      c.vertex = drawio_attr(attrs, "vertex") == "1";
      c.edge = drawio_attr(attrs, "edge") == "1";
      c.source = drawio_attr(attrs, "source");
      c.target = drawio_attr(attrs, "target");
      c.parent = drawio_attr(attrs, "parent");
      cells.push_back(std::move(c));
      if (start) stack.push_back({true, cells.size() - 1});
    } else if (name == "mxgeometry") {
      const bool attach = top.in_cell;
      if (attach) {
        const auto attrs = xml_attributes(ev->content);
        cells[top.cell].geometry =
            DrawioGeometry{number_or_zero(attrs, "x"), number_or_zero(attrs, "y"),
                           number_or_zero(attrs, "width"), number_or_zero(attrs, "height")};
      }
      if (start) stack.push_back({attach, top.cell});
    } else if (name == "mxpoint") {
      if (top.in_cell) {
        const auto attrs = xml_attributes(ev->content);
        const DiagramPoint p{number_or_zero(attrs, "x"), number_or_zero(attrs, "y")};
        const std::string as = drawio_attr(attrs, "as");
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

std::string style_value(const StyleMap& style, std::string_view key, std::string_view fallback) {
  auto it = style.find(key);
  return it != style.end() ? it->second : std::string(fallback);
}

double style_number(const StyleMap& style, std::string_view key, double fallback) {
  auto it = style.find(key);
  if (it == style.end()) return fallback;
  return parse_number(it->second).value_or(fallback);
}

DiagramPoint terminal(const std::unordered_map<std::string, DiagramPoint>& centres,
                      const std::string& id, const std::optional<DiagramPoint>& point,
                      DiagramPoint offset) {
  if (auto it = centres.find(id); it != centres.end()) return it->second;
  if (point) return {point->x + offset.x, point->y + offset.y};
  return {0, 0};
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

StyleMap parse_style_string(std::string_view style) {
  StyleMap out;
  for (std::size_t from = 0; from <= style.size();) {
    std::size_t semi = style.find(';', from);
    if (semi == std::string_view::npos) semi = style.size();
    const std::string_view piece = trim_utf8_white_space(style.substr(from, semi - from));
    from = semi + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.insert_or_assign(std::string(piece), std::string());
    } else {
      out.insert_or_assign(std::string(trim_utf8_white_space(piece.substr(0, eq))),
                           std::string(trim_utf8_white_space(piece.substr(eq + 1))));
    }
  }
  return out;
}

std::string decode_html_entities(std::string_view text) {
  return decode_entities(text);
}

std::string html_label_text(std::string_view label) {
  std::string plain;
  plain.reserve(label.size());
  bool skipping = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (skipping) {
      if (c == '>') skipping = false;
      continue;
    }
    if (c == '<' && i + 1 < label.size() &&
        (is_ascii_letter(label[i + 1]) || label[i + 1] == '/' || label[i + 1] == '!')) {
      plain += ' ';
      skipping = true;
      continue;
    }
    plain += c;
  }
  // Runs of white space become one blank.
  std::string out;
  out.reserve(plain.size());
  const std::string_view text = plain;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    bool space = false;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      n = std::max<std::size_t>(utf8_sequence(text, i), 1);
      space = trim_utf8_white_space(text.substr(i, n)).empty();
    }
    if (space) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

DiagramPoint ancestor_offset(const std::vector<DrawioCell>& cells, const CellIndex& index,
                             std::string_view parent) {
  DiagramPoint off;
  std::string id(parent);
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
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!cells[i].id.empty()) index.insert_or_assign(cells[i].id, i);

  DiagramPage page;
  std::unordered_map<std::string, DiagramPoint> centres;
  for (const auto& c : cells) {
    if (!c.vertex) continue;
    const DrawioGeometry g = c.geometry.value_or(DrawioGeometry{});
    const DiagramPoint off = ancestor_offset(cells, index, c.parent);
    const StyleMap style = parse_style_string(c.style);
    DiagramShape s;
    if (style_has_key(style, "ellipse"))
      s.kind = ShapeKind::Ellipse;
    else if (style_has_key(style, "rhombus"))
      s.kind = ShapeKind::Diamond;
    else if (style_value(style, "rounded", "") == "1")
      s.kind = ShapeKind::RoundedRect;
    else
      s.kind = ShapeKind::Rect;
    s.fill = style_value(style, "fillColor", "#ffffff");
    s.stroke = style_value(style, "strokeColor", "#000000");
    s.font_color = style_value(style, "fontColor", "#000000");
    s.font_size = style_number(style, "fontSize", 12);
    s.text = html_label_text(c.value);
    s.x = g.x + off.x;
    s.y = g.y + off.y;
    s.width = g.width > 0 ? g.width : 120;
    s.height = g.height > 0 ? g.height : 40;
    if (!c.id.empty())
      centres.insert_or_assign(c.id, DiagramPoint{s.x + s.width * 0.5, s.y + s.height * 0.5});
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
    const StyleMap style = parse_style_string(c.style);
    auto arrow = style.find(std::string_view("endArrow"));
    e.end_arrow = arrow == style.end() || !(arrow->second.empty() || arrow->second == "none");
    e.stroke = style_value(style, "strokeColor", "#000000");
    e.font_size = style_number(style, "fontSize", 11);
    e.text = html_label_text(c.value);
    page.edges.push_back(std::move(e));
  }
  return page;
}

}  // namespace kl
