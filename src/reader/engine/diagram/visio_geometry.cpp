// Visio shapes to page boxes and connectors: effective cells from masters, colours, inches to
// pixels with the y axis flipped, and geometry rows to SVG path commands.
#include <array>
#include <charconv>
#include <cmath>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "reader/core/number_text.hpp"
#include "reader/engine/diagram/visio_shapes.hpp"

namespace kl {
namespace {

// Indexed by a cell's colour number, so the order of the entries is the lookup key: 2 gives
// "#ff0000", and 24 is already past the end.
constexpr std::array<std::string_view, 24> kPalette = {
    "#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff",
    "#800000", "#008000", "#000080", "#808000", "#800080", "#008080", "#c0c0c0", "#e6e6e6",
    "#cdcdcd", "#b3b3b3", "#9a9a9a", "#808080", "#666666", "#4d4d4d", "#333333", "#1a1a1a"};

constexpr std::string_view kLineDefault = "#595959";
constexpr std::string_view kFillDefault = "#ffffff";
constexpr std::string_view kTextDefault = "#333333";

// The pointer leads into the map and lasts as long as that entry does. Null means the cell is
// absent, which stays distinct from a cell that is present but empty.
const std::string* cell_text(const VisioCells& cells, std::string_view name) {
  auto it = cells.find(std::string(name));
  return it == cells.end() ? nullptr : &it->second;
}

// try_emplace leaves a key alone if it is already there, so the order of calls is the order of
// precedence: the nearest source must be added first.
void add_missing(VisioCells& cells, const VisioCells& from) {
  for (const auto& [k, v] : from) cells.try_emplace(k, v);
}

bool is_rel(std::string_view kind) {
  return kind.starts_with("rel");
}
// Arcs and polylines count as lines because callers take just x and y from such a row, so an arc
// is drawn as its chord.
bool is_line_kind(std::string_view k) {
  return k == "lineto" || k == "rellineto" || k == "arcto" || k == "ellipticalarcto" ||
         k == "relellipticalarcto" || k == "polylineto";
}
bool is_quad(std::string_view k) {
  return k == "quadbezto" || k == "relquadbezto";
}
bool is_cubic(std::string_view k) {
  return k == "cubicbezto" || k == "relcubbezto";
}

// A row with its relative numbers scaled to the shape's width and height.
GeometryRow scaled(const GeometryRow& r, double w, double h) {
  // Rows that are not relative already hold inches. For a relative row on a shape 4 wide and 2
  // high, x = 0.5 becomes 2 and y = 0.5 becomes 1; x, a and c go with the width, y, b and d with
  // the height.
  if (!is_rel(r.kind)) return r;
  GeometryRow s = r;
  s.x *= w;
  s.a *= w;
  s.c *= w;
  s.y *= h;
  s.b *= h;
  s.d *= h;
  return s;
}

void append_point(std::string& out, DiagramPoint p) {
  out += format_fixed1(p.x);
  out += ',';
  out += format_fixed1(p.y);
}

// Writes the command and records the same point, which keeps path and points in step. "M" has no
// leading space as it opens a path; any other letter is written as a line.
void visio_path_command(std::string& path, char letter, DiagramPoint p,
                        std::vector<DiagramPoint>& points) {
  path += letter == 'M' ? "M" : " L ";
  append_point(path, p);
  points.push_back(p);
}

// The caller passes the points in SVG order, controls first and the end last. No point is recorded
// here, so convert_connector adds its own samples.
void append_curve(std::string& path, char letter, std::initializer_list<DiagramPoint> pts) {
  path += ' ';
  path += letter;
  for (const auto& p : pts) {
    path += ' ';
    append_point(path, p);
  }
}

const VisioStyleSheet* find_style(const VisioLookups& lookups,
                                  const std::optional<std::string>& id) {
  if (!id || lookups.style_sheets.empty()) return nullptr;
  auto it = lookups.style_sheets.find(*id);
  return it == lookups.style_sheets.end() ? nullptr : &it->second;
}

// A fill or line pattern: the effective cell, else the style's value (1 when it is no
// number), else 1.
double pattern(const VisioCells& cells, const VisioStyleSheet* style, std::string_view name) {
  // A cell that is absent or no number falls through to the style, whereas a style value that is
  // no number ends the search at 1. convert_box reads 0 as "paint nothing".
  if (auto v = cell_number(cells, name)) return *v;
  if (style) {
    if (const std::string* t = cell_text(*style, name)) return parse_plain_double(*t).value_or(1.0);
  }
  return 1.0;
}

// In inches with y pointing up. The pin is a point in the parent's coordinates and loc is the same
// point measured inside the shape, so pin minus loc is the shape's bottom-left corner.
struct Frame {
  double w = 0, h = 0, pin_x = 0, pin_y = 0, loc_x = 0, loc_y = 0;
};

Frame frame_of(const VisioCells& cells) {
  Frame f;
  f.w = cell_number(cells, "Width").value_or(0.0);
  f.h = cell_number(cells, "Height").value_or(0.0);
  // Pin and loc share the default of half the size, so a shape 4 wide with neither cell gets 2 - 2
  // = 0 and sits at its parent's origin.
  f.pin_x = cell_number(cells, "PinX").value_or(f.w / 2);
  f.pin_y = cell_number(cells, "PinY").value_or(f.h / 2);
  f.loc_x = cell_number(cells, "LocPinX").value_or(f.w / 2);
  f.loc_y = cell_number(cells, "LocPinY").value_or(f.h / 2);
  return f;
}

// Walks the geometry once and builds two forms of the route in page pixels: an SVG path and a list
// of points. The edge takes its ends and bends from the points; the path is kept for curved
// routes.
void convert_connector(VisioConverter& conv, const VisioShape& shape, const VisioCells& cells,
                       const std::vector<GeometryRow>& geometry, double ox, double oy) {
  const double s = conv.scale, hp = conv.page_height;
  const double w = cell_number(cells, "Width").value_or(0.0);
  const double h = cell_number(cells, "Height").value_or(0.0);
  const double bx = cell_number(cells, "BeginX").value_or(0.0);
  const double by = cell_number(cells, "BeginY").value_or(0.0);
  double ox0 = bx + ox, oy0 = by + oy;
  const auto pin_x = cell_number(cells, "PinX"), loc_x = cell_number(cells, "LocPinX");
  const auto pin_y = cell_number(cells, "PinY"), loc_y = cell_number(cells, "LocPinY");
  // The geometry's origin is pin minus loc when all four cells are numbers, and the begin point
  // otherwise. With PinX 3, LocPinX 1 and ox 0, ox0 is 2.
  if (pin_x && loc_x && pin_y && loc_y) {
    ox0 = *pin_x + ox - *loc_x;
    oy0 = *pin_y + oy - *loc_y;
  }
  // Local inches to page pixels, flipping y: at scale 96 on a page 1056 high, a point 1 inch above
  // the bottom lands at y = 960.
  auto P = [&](double u, double v) { return DiagramPoint{(u + ox0) * s, hp - (v + oy0) * s}; };

  std::string path;
  std::vector<DiagramPoint> points;
  bool moved = false, curved = false;
  for (const auto& raw : geometry) {
    const GeometryRow r = scaled(raw, w, h);
    const std::string_view k = r.kind;
    if (k == "moveto" || k == "relmoveto") {
      visio_path_command(path, 'M', P(r.x, r.y), points);
      moved = true;
    } else if (is_line_kind(k) || k == "nurbsto" || k == "splineto") {
      // Splines and NURBS rows are reduced to a straight line to their end point, like arcs.
      visio_path_command(path, 'L', P(r.x, r.y), points);
    } else if (is_quad(k) || is_cubic(k)) {
      curved = true;
      // The curve starts at the last recorded point, so this is read before any sample is pushed.
      // With no point yet it is the local origin, the same place the "M" added after the loop will
      // name.
      const DiagramPoint p0 = points.empty() ? P(0, 0) : points.back();
      const DiagramPoint p1 = P(r.a, r.b), end = P(r.x, r.y);
      if (is_quad(k)) {
        append_curve(path, 'Q', {p1, end});
        // Inner samples of the curve; the end is pushed after the branch. At t = 0.5 the weights
        // are 0.25, 0.5 and 0.25, so x values 0, 10 and 20 give 10.
        for (double t : {0.25, 0.5, 0.75}) {
          const double u = 1 - t;
          points.push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * end.x,
                            u * u * p0.y + 2 * u * t * p1.y + t * t * end.y});
        }
      } else {
        const DiagramPoint p2 = P(r.c, r.d);
        append_curve(path, 'C', {p1, p2, end});
        // The four weights add up to 1; at t = 0.2 they are 0.512, 0.384, 0.096 and 0.008.
        for (double t : {0.2, 0.4, 0.6, 0.8}) {
          const double u = 1 - t;
          const double c0 = u * u * u, c1 = 3 * u * u * t, c2 = 3 * u * t * t, c3 = t * t * t;
          points.push_back({c0 * p0.x + c1 * p1.x + c2 * p2.x + c3 * end.x,
                            c0 * p0.y + c1 * p1.y + c2 * p2.y + c3 * end.y});
        }
      }
      points.push_back(end);
    }
  }
  // Without a move row the path would begin with a line or curve command, which SVG does not
  // allow, so "M" at the local origin goes in front. This also covers empty geometry and
  // guarantees that points.back() below has a point to return.
  if (!moved) {
    const DiagramPoint p0 = P(0, 0);
    std::string head = "M";
    append_point(head, p0);
    path.insert(0, head);
    points.insert(points.begin(), p0);
  }
  const double ex = cell_number(cells, "EndX").value_or(bx);
  const double ey = cell_number(cells, "EndY").value_or(by);
  const DiagramPoint e{(ex + ox) * s, hp - (ey + oy) * s};
  const DiagramPoint last = points.back();
  // The drawn route is joined to the end cells if it stops more than one pixel short on either
  // axis. A gap of 0.4 counts as rounding and adds no segment.
  if (std::abs(last.x - e.x) > 1.0 || std::abs(last.y - e.y) > 1.0)
    visio_path_command(path, 'L', e, points);

  DiagramEdge edge;
  // An empty cell or a trimmed "0" means no arrow and any other text means one. Without the cell,
  // the edge keeps its default.
  if (const std::string* arrow = cell_text(cells, "EndArrow"))
    edge.end_arrow = !(arrow->empty() || trim_utf8_white_space(*arrow) == "0");
  edge.stroke =
      visio_color_or(cell_text(cells, "LineColor"), find_style(conv.lookups, shape.line_style),
                     "LineColor", kLineDefault);
  edge.start = points.front();
  edge.end = points.back();  // a single point gives a connector that starts where it ends
  // Start and end are stored apart, so just the points between them are kept: 4 points leave 2,
  // and 2 leave none.
  if (points.size() > 2) edge.points.assign(points.begin() + 1, points.end() - 1);
  // A straight route is fully described by its points, so its path is dropped.
  if (curved) edge.path = std::move(path);
  edge.text = shape.text;
  edge.font_size = 11;
  conv.page.edges.push_back(std::move(edge));
}

// The outline of a box in its own coordinates (origin at the top-left corner), or none.
std::optional<std::string> box_path(const std::vector<GeometryRow>& geometry, double wb,
                                    double hb) {
  // Turns v = hb, the top in the shape's upward axis, into y = 0. The 96 must equal the
  // converter's scale, or the outline would no longer fit the box around it.
  auto L = [&](double u, double v) { return DiagramPoint{u * 96, (hb - v) * 96}; };
  std::string path;
  for (const auto& raw : geometry) {
    const GeometryRow r = scaled(raw, wb, hb);
    const std::string_view k = r.kind;
    if (k == "moveto" || k == "relmoveto") {
      path += 'M';
      append_point(path, L(r.x, r.y));
    } else if (is_line_kind(k)) {
      path += " L ";
      append_point(path, L(r.x, r.y));
    } else if (is_quad(k)) {
      append_curve(path, 'Q', {L(r.a, r.b), L(r.x, r.y)});
    } else if (is_cubic(k)) {
      append_curve(path, 'C', {L(r.a, r.b), L(r.c, r.d), L(r.x, r.y)});
    }
  }
  // Rows of unhandled kinds add nothing, so geometry made up of them also ends here and the caller
  // falls back to a plain shape kind.
  if (path.empty()) return std::nullopt;
  return path;
}

bool is_plain_frame(const std::vector<GeometryRow>& g) {
  if (g.size() != 5 || g[0].kind != "moveto") return false;
  for (std::size_t i = 1; i < 5; ++i)
    if (g[i].kind != "lineto") return false;
  return true;
}

// Returns the box's origin for its members, or none for an image (whose members are not drawn).
std::optional<DiagramPoint> convert_box(VisioConverter& conv, const VisioShape& shape,
                                        const VisioCells& cells,
                                        const std::vector<GeometryRow>& geometry, double ox,
                                        double oy) {
  const double s = conv.scale, hp = conv.page_height;
  const Frame f = frame_of(cells);
  // Bottom-left corner in page inches, y up. It is also the origin that the members' own pins are
  // added to.
  const double bx = f.pin_x + ox - f.loc_x, by = f.pin_y + oy - f.loc_y;
  double width_px = f.w * s, height_px = f.h * s;
  // If either side is not positive, both are raised to at least 120 by 40 pixels so the label has
  // room: 3 inches by 0 becomes 288 by 40. Written as a negation, the test also catches NaN, which
  // fmax then replaces with the minimum.
  if (!(f.w > 0 && f.h > 0)) {
    width_px = std::fmax(width_px, 120);
    height_px = std::fmax(height_px, 40);
  }
  // Back to inches, so that the corner and the outline below follow the enlarged size.
  const double wb = width_px / s, hb = height_px / s;

  DiagramShape out;
  out.x = bx * s;
  // SVG wants the top edge: for by = 1 and hb = 2 on a page 1056 high, y is 1056 - 288 = 768.
  out.y = hp - (by + hb) * s;
  out.width = wb * s;
  out.height = hb * s;
  out.text = shape.text;

  // An image that is not in the table or does not fit the bytes left is not an error: the shape
  // goes on to be drawn as an ordinary box. The budget is charged per drawing, so a repeated image
  // pays each time.
  if (shape.is_foreign && shape.image_rel) {
    auto it = conv.lookups.images.find(*shape.image_rel);
    if (it != conv.lookups.images.end() && it->second &&
        it->second->size() <= conv.image_bytes_left) {
      conv.image_bytes_left -= it->second->size();
      out.kind = ShapeKind::Rect;
      out.fill = "none";
      out.stroke = "none";
      out.image = it->second;
      out.font_color = std::string(kTextDefault);
      out.font_size = 12;
      conv.page.shapes.push_back(std::move(out));
      return std::nullopt;
    }
  }

  const VisioStyleSheet* fill_style = find_style(conv.lookups, shape.fill_style);
  const VisioStyleSheet* line_style = find_style(conv.lookups, shape.line_style);
  // Pattern 0 switches the paint off whatever the colour says. Otherwise the colour comes from the
  // cell, then the style, then the default.
  out.fill =
      pattern(cells, fill_style, "FillPattern") != 0
          ? visio_color_or(cell_text(cells, "FillForegnd"), fill_style, "FillForegnd", kFillDefault)
          : "none";
  out.stroke =
      pattern(cells, line_style, "LinePattern") != 0
          ? visio_color_or(cell_text(cells, "LineColor"), line_style, "LineColor", kLineDefault)
          : "none";

  const bool ellipse = geometry.size() == 1 && geometry[0].kind == "ellipse";
  // Ellipses and plain frames are left to the shape kind, which needs no path.
  if (!geometry.empty() && !ellipse && !is_plain_frame(geometry))
    out.path = box_path(geometry, wb, hb);
  if (ellipse) {
    out.kind = ShapeKind::Ellipse;
  } else if (const auto rounding = cell_number(cells, "Rounding");
             rounding && *rounding > 0 && !out.path) {
    // Rounding applies just to boxes without a path, since a path carries its own corners.
    out.kind = ShapeKind::RoundedRect;
  } else {
    out.kind = ShapeKind::Rect;
  }

  // Sizes are in inches: the default 0.125 at scale 96 is 12 pixels. A positive size in the
  // character cells wins over the FontSize cell, and a FontSize of 0 or less returns to the
  // default.
  double inches = 0.125;
  const std::string* size = cell_text(shape.char_cells, "Size");
  const auto char_size = size ? parse_plain_double(trim_utf8_white_space(*size)) : std::nullopt;
  if (char_size && *char_size > 0) {
    inches = *char_size;
  } else if (const auto fs = cell_number(cells, "FontSize")) {
    inches = *fs > 0 ? *fs : 0.125;
  }
  out.font_size = inches * s;
  std::string color =
      visio_color_or(cell_text(shape.char_cells, "Color"), nullptr, "Color", kTextDefault);
  // Getting the default back is taken to mean that the character cells named no colour, so
  // CharColor is tried next. No style sheet is consulted for text.
  if (color == kTextDefault)
    color = visio_color_or(cell_text(cells, "CharColor"), nullptr, "CharColor", kTextDefault);
  out.font_color = std::move(color);
  conv.page.shapes.push_back(std::move(out));
  return DiagramPoint{bx, by};
}

}  // namespace

// Precedence runs from the shape's own cells to the matching member of the master and then the
// master's top shape. Cells are merged one by one, but geometry is taken whole from the first
// source that has rows, so outlines are not mixed. The result is a copy; shape and masters stay
// unchanged.
std::pair<VisioCells, std::vector<GeometryRow>> resolve_visio_cells(
    const VisioShape& shape, const std::optional<std::string>& inherited_master,
    const std::unordered_map<std::string, VisioMaster>& masters) {
  std::pair<VisioCells, std::vector<GeometryRow>> out{shape.cells, shape.geometry};
  auto& [cells, geometry] = out;
  // A member inside a group refers to a shape of the group's master, so the inherited master comes
  // before the shape's own.
  const std::optional<std::string>& key = inherited_master ? inherited_master : shape.master;
  if (shape.master_shape && !masters.empty() && key) {
    if (auto m = masters.find(*key); m != masters.end()) {
      if (auto ms = m->second.shapes_by_id.find(*shape.master_shape);
          ms != m->second.shapes_by_id.end()) {
        add_missing(cells, ms->second.cells);
        if (geometry.empty()) geometry = ms->second.geometry;
      }
    }
  }
  if (shape.master && !masters.empty()) {
    if (auto m = masters.find(*shape.master); m != masters.end() && m->second.top_shape) {
      add_missing(cells, m->second.top_shape->cells);
      if (geometry.empty()) geometry = m->second.top_shape->geometry;
    }
  }
  return out;
}

// Absent and not a number give the same answer, so a caller's value_or covers both.
std::optional<double> cell_number(const VisioCells& cells, std::string_view name) {
  const std::string* t = cell_text(cells, name);
  if (!t) return std::nullopt;
  return parse_plain_double(trim_utf8_white_space(*t));
}

// None means "no usable colour here, ask the next source", and that includes "themed" in any
// letter case. Text starting with "#" is passed on with its digits unchecked.
std::optional<std::string> visio_color(const std::string* text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_utf8_white_space(*text);
  if (t.empty() || ascii_lower(t) == "themed") return std::nullopt;
  if (t.front() == '#') {
    if (t.size() == 1) return std::nullopt;
    return std::string(t);
  }
  std::string_view digits = t;
  // from_chars does not accept a leading plus, so one is removed: "+5" gives "#ffff00".
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The number must use up the whole text and fit the palette: "5a", "24" and a value that
  // overflows unsigned all give none.
  if (ec != std::errc() || end != digits.data() + digits.size() || index >= kPalette.size())
    return std::nullopt;
  return std::string(kPalette[index]);
}

std::string visio_color_or(const std::string* text, const VisioCells* fallback,
                           std::string_view name, std::string_view fallback_color) {
  if (auto c = visio_color(text)) return std::move(*c);
  if (fallback) {
    if (auto c = visio_color(cell_text(*fallback, name))) return std::move(*c);
  }
  return std::string(fallback_color);
}

// Shapes are added in document order, each group before its members, so members are drawn over
// their group.
void visio_shape_geometry(VisioConverter& conv, const std::vector<VisioShape>& shapes, double ox,
                          double oy, const std::optional<std::string>& inherited_master) {
  for (const auto& shape : shapes) {
    const auto [cells, geometry] =
        resolve_visio_cells(shape, inherited_master, conv.lookups.masters);
    // A numeric BeginX is what makes a shape a connector. Its members are not visited.
    if (cell_number(cells, "BeginX")) {
      convert_connector(conv, shape, cells, geometry, ox, oy);
      continue;
    }
    const auto origin = convert_box(conv, shape, cells, geometry, ox, oy);
    // Members are placed from the box's corner. A group with its own master hands that one down;
    // otherwise the inherited master passes through.
    if (origin && !shape.children.empty())
      visio_shape_geometry(conv, shape.children, origin->x, origin->y,
                           shape.master ? shape.master : inherited_master);
  }
}

// Finds the greatest y in inches above the page's bottom, for pages that state no height. It
// starts from 0, so content lying wholly below the origin still gives 0.
double visio_content_top(const std::vector<VisioShape>& shapes, double ox, double oy,
                         const std::unordered_map<std::string, VisioMaster>& masters) {
  double top = 0;
  for (const auto& shape : shapes) {
    const auto [cells, geometry] = resolve_visio_cells(shape, std::nullopt, masters);
    if (cell_number(cells, "BeginX")) {
      top = std::fmax(top, cell_number(cells, "BeginY").value_or(0.0) + oy);
      continue;
    }
    const Frame f = frame_of(cells);
    const double bx = f.pin_x + ox - f.loc_x, by = f.pin_y + oy - f.loc_y;
    top = std::fmax(top, f.h + by);
    top = std::fmax(top, visio_content_top(shape.children, bx, by, masters));
  }
  return top;
}

}  // namespace kl
