// One diagram page as the format readers produce it (shapes and connectors in page pixels,
// x to the right, y downwards) and one finished page as the engine keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kl {

enum class ShapeKind : std::uint8_t {
  Rect = 0,
  RoundedRect = 1,  // corner radius min(width, height) x 0.125
  Ellipse = 2,      // inscribed in the box
  Diamond = 3,      // through the midpoints of the box's sides
};

struct DiagramPoint {
  double x = 0;
  double y = 0;
  bool operator==(const DiagramPoint&) const = default;
};

struct DiagramShape {
  ShapeKind kind = ShapeKind::Rect;
  double x = 0;  // top-left corner of the box
  double y = 0;
  double width = 0;
  double height = 0;
  std::string fill;                  // as the source gives it; normalised when drawn
  std::string stroke;                // likewise
  std::optional<std::string> path;   // SVG path data with the origin at (x, y)
  // href of an image element; wins over path and kind. Shared, not copied, by every shape
  // that draws the same image (data URIs run to megabytes).
  std::shared_ptr<const std::string> image;
  std::string text;                  // label, lines separated by line feeds
  std::string font_color;
  double font_size = 12;
};

struct DiagramEdge {
  DiagramPoint start;
  DiagramPoint end;
  std::vector<DiagramPoint> points;  // waypoints between start and end
  std::optional<std::string> path;   // drawn instead of the polyline when set
  std::string stroke;
  bool end_arrow = true;
  std::string text;
  double font_size = 11;
};

struct DiagramPage {
  std::vector<DiagramShape> shapes;  // drawn first, in order
  std::vector<DiagramEdge> edges;    // drawn over the shapes, in order
};

// A finished page: its name, its SVG document and its text lines.
struct SvgPage {
  std::string name;
  std::string svg;
  std::vector<std::string> texts;
};

}  // namespace kl
