/*
 * Renders a DiagramPage as a standalone SVG string and packs it with its name and label lines into
 * an SvgPage. render_svg first takes the bounds of all shapes and connectors to set the view box,
 * then writes a white background, the shapes and finally the connectors, so later items cover
 * earlier ones. Output is appended to a single string that the helpers share. Colours of outlines
 * and lines pass through svg_color, and labels through svg_text, which escapes, centres and
 * shortens them.
 */
#include "reader/engine/diagram/svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/markup.hpp"
#include "base/utf8.hpp"
#include "reader/core/number_text.hpp"

namespace kl {
namespace {

void num(std::string& out, double v) {
  append_fixed1(out, v);
}

// Pieces appended one after another, without building temporaries.
template <typename... Parts>
void put(std::string& out, const Parts&... parts) {
  (out.append(parts), ...);
}

// name="value" with a number, after one blank: written into a small buffer of its own and
// appended at once (a page has millions of these).
template <std::size_t N>
void attr(std::string& out, const char (&name)[N], double v) {
  // N counts the terminating zero of the name, so the blank, the equals sign, both quotes and the
  // longest number fit with one byte to spare. Any further character written here needs a larger
  // buffer.
  char buf[N + 4 + kFixed1MaxChars];
  char* p = buf;
  *p++ = ' ';
  // N - 1 leaves out the terminating zero.
  std::memcpy(p, name, N - 1);
  p += N - 1;
  *p++ = '=';
  *p++ = '"';
  p = write_fixed1(p, v);
  *p++ = '"';
  out.append(buf, p);
}

// "x,y".
void point(std::string& out, DiagramPoint pt) {
  // Room for exactly two numbers of the greatest length and the comma.
  char buf[2 * kFixed1MaxChars + 1];
  char* p = write_fixed1(buf, pt.x);
  *p++ = ',';
  p = write_fixed1(p, pt.y);
  out.append(buf, p);
}

// min and max that ignore a NaN operand.
double nan_min(double a, double b) {
  return std::fmin(a, b);
}
double nan_max(double a, double b) {
  return std::fmax(a, b);
}

// Starts inverted, with the minimum above the maximum, so an axis that never received a usable
// value can be recognised. NaN values leave the bounds as they are.
struct Bounds {
  double min_x = std::numeric_limits<double>::max();
  double min_y = std::numeric_limits<double>::max();
  double max_x = std::numeric_limits<double>::lowest();
  double max_y = std::numeric_limits<double>::lowest();
  void take_x(double v) {
    min_x = nan_min(min_x, v);
    max_x = nan_max(max_x, v);
  }
  void take_y(double v) {
    min_y = nan_min(min_y, v);
    max_y = nan_max(max_y, v);
  }
  void take(DiagramPoint p) {
    take_x(p.x);
    take_y(p.y);
  }
};

// The code point at s[i] and its length (an ill-formed byte counts as one character).
std::size_t char_len(std::string_view s, std::size_t i) {
  // Returning at least 1 guarantees that loops stepping by this length move forward on ill-formed
  // text.
  const std::size_t n = utf8_sequence(s, i);
  return n == 0 ? 1 : n;
}

// n must come from char_len at the same position, so that the bytes read lie inside s.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = static_cast<unsigned char>(s[i]);
  // An ill-formed byte stands for U+FFFD, which svg_text then measures as a wide character.
  if (n == 1) return b < 0x80 ? b : 0xFFFD;
  // Keeps the payload bits of the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F. The bytes E4
  // B8 AD give 4, then 0x138, then 0x4E2D.
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Each case leaves its element open after the geometry, and the shared tail adds the colours and
// closes it. The colours are inserted unescaped, so they must be results of svg_color.
void write_shape_outline(std::string& out, const DiagramShape& s, const std::string& fill,
                         const std::string& stroke) {
  switch (s.kind) {
    case ShapeKind::RoundedRect:
      out += "<rect";
      attr(out, "x", s.x);
      attr(out, "y", s.y);
      attr(out, "width", s.width);
      attr(out, "height", s.height);
      // The corner radius is an eighth of the shorter side: 5 for a box of 80 by 40.
      attr(out, "rx", nan_min(s.height, s.width) * 0.125);
      break;
    case ShapeKind::Ellipse:
      out += "<ellipse";
      attr(out, "cx", s.x + s.width * 0.5);
      attr(out, "cy", s.y + s.height * 0.5);
      attr(out, "rx", s.width * 0.5);
      attr(out, "ry", s.height * 0.5);
      break;
    case ShapeKind::Diamond:
      // Corners run clockwise from the top: top, right, bottom, left.
      out += "<polygon points=\"";
      point(out, {s.x + s.width * 0.5, s.y});
      out += ' ';
      point(out, {s.x + s.width, s.y + s.height * 0.5});
      out += ' ';
      point(out, {s.x + s.width * 0.5, s.y + s.height});
      out += ' ';
      point(out, {s.x, s.y + s.height * 0.5});
      out += '"';
      break;
    case ShapeKind::Rect:
    default:
      out += "<rect";
      attr(out, "x", s.x);
      attr(out, "y", s.y);
      attr(out, "width", s.width);
      attr(out, "height", s.height);
      break;
  }
  put(out, std::string_view(" fill=\""), fill, std::string_view("\" stroke=\""), stroke,
      std::string_view("\" stroke-width=\"1.2\"/>"));
}

void write_shape(std::string& out, const DiagramShape& s) {
  // A box without area is skipped together with its label, unless an image or a path supplies the
  // drawing.
  if ((s.width <= 0 || s.height <= 0) && !s.image && !s.path) return;
  if (s.image) {
    out += "<image";
    attr(out, "x", s.x);
    attr(out, "y", s.y);
    attr(out, "width", s.width);
    attr(out, "height", s.height);
    put(out, std::string_view(" href=\""), *s.image,
        std::string_view("\" preserveAspectRatio=\"xMidYMid meet\"/>"));
  } else if (s.path) {
    // Path data is relative to the shape's corner, so the group moves it to its place on the page.
    out += "<g transform=\"translate(";
    point(out, {s.x, s.y});
    put(out, std::string_view(")\"><path d=\""), *s.path, std::string_view("\" fill=\""),
        svg_color(s.fill, "#ffffff"), std::string_view("\" stroke=\""),
        svg_color(s.stroke, "#333333"), std::string_view("\" stroke-width=\"1.2\"/></g>"));
  } else {
    write_shape_outline(out, s, svg_color(s.fill, "#ffffff"), svg_color(s.stroke, "#333333"));
  }
  // Written after the outline so that the label lies on top of the fill; the shape's width is the
  // limit for cutting it.
  svg_text(out, s.text, s.x + s.width * 0.5, s.y + s.height * 0.5, s.font_color, s.font_size,
           s.width);
}

// Draws the line, then the arrowhead, then the label.
void write_edge(std::string& out, const DiagramEdge& e) {
  const std::string stroke = svg_color(e.stroke, "#333333");
  // The polyline: start, waypoints, end.
  const std::size_t count = e.points.size() + 2;
  // Views start, waypoints and end as one sequence without copying it. With two waypoints count is
  // 4: index 1 is points[0] and index 3 is the end.
  auto pt = [&e, count](std::size_t i) {
    return i == 0 ? e.start : i + 1 == count ? e.end : e.points[i - 1];
  };

  out += "<path d=\"";
  // A ready path replaces only the line; the arrowhead and the label are still placed from the
  // points.
  if (e.path) {
    out += *e.path;
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out += i == 0 ? "M" : " L ";
      point(out, pt(i));
    }
  }
  put(out, std::string_view("\" fill=\"none\" stroke=\""), stroke,
      std::string_view("\" stroke-width=\"1.2\"/>"));

  if (e.end_arrow) {
    // The arrowhead follows the direction of the last segment, from the point before the end to
    // the end.
    const DiagramPoint p = pt(count - 1);
    const DiagramPoint q = pt(count - 2);
    const double dx = p.x - q.x;
    const double dy = p.y - q.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // When the last two points coincide there is no direction, and the division below would be by
    // zero.
    if (len > 0.000001) {
      const double ux = dx / len;
      const double uy = dy / len;
      // The base lies 10 units back from the tip, with corners 4 to each side. From (0,0) to
      // (100,0) the base is (90,0) and the corners are (90,4) and (90,-4).
      const DiagramPoint b{p.x - ux * 10, p.y - uy * 10};
      out += "<polygon points=\"";
      point(out, p);
      out += ' ';
      point(out, {b.x - uy * 4, b.y + ux * 4});
      out += ' ';
      point(out, {b.x + uy * 4, b.y - ux * 4});
      put(out, std::string_view("\" fill=\""), stroke, std::string_view("\"/>"));
    }
  }

  if (!e.text.empty()) {
    const DiagramPoint l = pt(count / 2);
    // Raised by 6 to stand above the line. A connector has no box to take a width from, hence the
    // fixed limit of 240.
    svg_text(out, e.text, l.x, l.y - 6, "#333333", e.font_size, 240);
  }
}

}  // namespace

std::optional<std::string> render_svg(const DiagramPage& page) {
  if (page.shapes.empty() && page.edges.empty()) return std::nullopt;
  Bounds b;
  for (const auto& s : page.shapes) {
    // Both edges of the box are taken, so the bounds hold for a negative width too. Labels and
    // ready-made connector paths do not count towards them.
    b.take_x(s.x);
    b.take_x(s.x + s.width);
    b.take_y(s.y);
    b.take_y(s.y + s.height);
  }
  for (const auto& e : page.edges) {
    b.take(e.start);
    b.take(e.end);
    for (const auto& p : e.points) b.take(p);
  }
  // Still inverted: none of the x values was usable.
  if (b.min_x > b.max_x) return std::nullopt;

  // The view reaches back to the origin when the drawing starts to its right or below it. For x
  // from 50 to 150 the left edge is 0 and the width 150, for -20 to 80 they are -20 and 100, each
  // before the margins.
  const double left = std::min(b.min_x, 0.0) - kSvgMargin;
  const double top = std::min(b.min_y, 0.0) - kSvgMargin;
  // A drawing without extent still gets a width of 1 besides the margins.
  const double w = std::max(b.max_x - std::min(b.min_x, 0.0), 1.0) + 2 * kSvgMargin;
  const double h = std::max(b.max_y - std::min(b.min_y, 0.0), 1.0) + 2 * kSvgMargin;

  // Room for the usual page at once: about 240 bytes a shape and 340 an edge, with the labels
  // (a little more for escapes).
  std::size_t estimate = 1024;
  for (const auto& s : page.shapes)
    estimate += 240 + s.text.size() * 9 / 8 + (s.path ? s.path->size() : 0) +
                (s.image ? s.image->size() : 0);
  for (const auto& e : page.edges)
    estimate += 340 + e.text.size() * 9 / 8 + 20 * e.points.size() + (e.path ? e.path->size() : 0);
  std::string out;
  out.reserve(estimate);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
  num(out, left);
  out += ' ';
  num(out, top);
  out += ' ';
  num(out, w);
  out += ' ';
  num(out, h);
  out += '"';
  attr(out, "width", w);
  attr(out, "height", h);
  out += " font-family=\"'Segoe UI','Microsoft YaHei',sans-serif\">";
  out += "<rect";
  attr(out, "x", left);
  attr(out, "y", top);
  attr(out, "width", w);
  attr(out, "height", h);
  out += " fill=\"#ffffff\"/>";
  for (const auto& s : page.shapes) write_shape(out, s);
  for (const auto& e : page.edges) write_edge(out, e);
  out += "</svg>";
  return out;
}

void svg_text(std::string& out, std::string_view text, double cx, double cy, std::string_view color,
              double font_size, double max_width) {
  const std::string_view label = trim_utf8_white_space(text);
  if (label.empty()) return;
  // The text is already trimmed, so blank lines at the ends do not shift the block; blank lines
  // inside it keep their place.
  const auto line_count =
      static_cast<std::size_t>(std::count(label.begin(), label.end(), '\n')) + 1;
  // A size outside 6 to 72, or NaN, is replaced by 12.
  const double s = (font_size >= 6 && font_size <= 72) ? font_size : 12;
  const double lh = s * 1.3;
  // Centres the block of lines on cy. Three lines at size 12 around 100 have a line height of 15.6
  // and stand at 84.4, 100 and 115.6.
  const double y0 = cy - static_cast<double>(line_count - 1) * lh * 0.5;
  const double ratio = std::max(max_width / s, 1.0);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a ratio is
  // capped first.
  const std::uint64_t max_chars =
      ratio >= 18446744073709551615.0
          ? std::numeric_limits<std::uint64_t>::max()
          : std::max<std::uint64_t>(static_cast<std::uint64_t>(ratio), 1);

  std::size_t from = 0;
  for (std::size_t i = 0; i < line_count; ++i) {
    const std::size_t lf = label.find('\n', from);
    const std::string_view line =
        label.substr(from, lf == std::string_view::npos ? label.npos : lf - from);
    // On the last line lf is npos and this wraps to 0; that is harmless because line_count ends
    // the loop.
    from = lf + 1;
    // Estimated width in units of the font size: 0.55 for characters below U+2E80 and 1 for the
    // rest. Two Latin letters and one Chinese character make 2.1 units, or 25.2 at size 12.
    double units = 0;
    for (std::size_t k = 0; k < line.size();) {
      const auto b = static_cast<unsigned char>(line[k]);
      if (b < 0x80) {  // the common case: one byte, below U+2E80
        units += 0.55;
        ++k;
        continue;
      }
      const std::size_t n = char_len(line, k);
      units += decode_at(line, k, n) < 0x2E80 ? 0.55 : 1.0;
      k += n;
    }
    std::string_view shown = line;
    bool cut = false;
    // A line that is too wide keeps max_chars characters, counted as if each were a full unit. At
    // size 12 and width 120, 30 Latin letters measure 198 and are cut to the first 10.
    if (s * units > max_width) {
      std::size_t end = 0;
      // Advances by whole characters, so the cut never splits a multi-byte sequence.
      for (std::uint64_t c = 0; c < max_chars && end < line.size(); ++c) end += char_len(line, end);
      shown = line.substr(0, end);
      cut = true;
    }
    out += "<text";
    attr(out, "x", cx);
    attr(out, "y", y0 + static_cast<double>(i) * lh);
    out += " text-anchor=\"middle\" dominant-baseline=\"middle\"";
    attr(out, "font-size", s);
    out += " fill=\"";
    // The label colour does not pass through svg_color on its way here, so it is escaped like the
    // text.
    append_xml_escaped(out, color);
    out += "\">";
    append_xml_escaped(out, shown);
    if (cut) out += "\u2026";
    out += "</text>";
  }
}

// The result can be placed in an attribute unescaped as long as the fallback can: otherwise it is
// "none" or '#' with 3 or 6 hex digits.
std::string svg_color(std::string_view value, std::string_view fallback) {
  std::string_view v = trim_utf8_white_space(value);
  if (v.size() == 4) {
    bool none = true;
    // Setting bit 0x20 folds ASCII capitals, so "None" and "NONE" match as well.
    for (std::size_t i = 0; i < 4; ++i) none = none && (v[i] | 0x20) == "none"[i];
    if (none) return "none";
  }
  // The '#' is optional: "f5f5f5" and "#f5f5f5" give the same result. Other lengths and colour
  // names end at the fallback.
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  if (v.size() == 3 || v.size() == 6) {
    const bool hex = std::all_of(v.begin(), v.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (hex) {
      std::string out(1, '#');
      out += v;
      return out;
    }
  }
  return std::string(fallback);
}

// Reads the page rather than the SVG, so a line that svg_text shortened appears here in full.
// Lines of shapes come before those of connectors.
std::vector<std::string> split_label_lines(const DiagramPage& page) {
  std::vector<std::string> out;
  {
    std::size_t labels = 0;  // one line each, as most are
    for (const auto& s : page.shapes) labels += !s.text.empty();
    for (const auto& e : page.edges) labels += !e.text.empty();
    out.reserve(labels);
  }
  auto add = [&out](std::string_view text) {
    // from ends at text.size() + 1, one past the last piece, which stops the loop. Empty text
    // makes one round and adds nothing.
    for (std::size_t from = 0; from <= text.size();) {
      std::size_t lf = text.find('\n', from);
      if (lf == std::string_view::npos) lf = text.size();
      const std::string_view piece = trim_utf8_white_space(text.substr(from, lf - from));
      if (!piece.empty()) out.emplace_back(piece);
      from = lf + 1;
    }
  };
  for (const auto& s : page.shapes) add(s.text);
  for (const auto& e : page.edges) add(e.text);
  return out;
}

std::optional<SvgPage> make_svg_page(std::string name, const DiagramPage& page) {
  auto svg = render_svg(page);
  // A page that render_svg cannot draw yields no SvgPage, and the caller leaves it out.
  if (!svg) return std::nullopt;
  // Kept for the document's life: without a growth reserve of more than an eighth.
  if (svg->capacity() - svg->size() > svg->size() / 8) svg->shrink_to_fit();
  return SvgPage{std::move(name), std::move(*svg), split_label_lines(page)};
}

}  // namespace kl
