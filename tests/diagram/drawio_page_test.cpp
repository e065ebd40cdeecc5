// One draw.io page: cells, geometry, group offsets, styles, connectors and labels.
#include <gtest/gtest.h>

#include <cmath>

#include "reader/engine/diagram/drawio_page.hpp"

namespace kl {
namespace {

// Puts the cells under the usual two base cells, "0" and its child "1". Neither is a vertex or an
// edge, so they add nothing to `shapes` or `edges`, and the indexes in the tests start with the
// first cell passed in.
std::string model(const std::string& cells) {
  return "<mxGraphModel><root><mxCell id=\"0\"/><mxCell id=\"1\" parent=\"0\"/>" + cells +
         "</root></mxGraphModel>";
}

// A failed parse is recorded and an empty page returned, so callers must assert the number of
// shapes or edges before they index into them.
DiagramPage page_of(const std::string& cells) {
  auto page = parse_drawio_page(model(cells), "p");
  EXPECT_TRUE(page) << page.error().message;
  return page ? *page : DiagramPage{};
}

TEST(DrawioPage, GeometryGroupsAndDefaults) {
  auto page = page_of(
      "<mxCell id=\"a\" vertex=\"1\" parent=\"1\"><mxGeometry x=\"100\" y=\"50\" width=\"80\" "
      "height=\"30\" as=\"geometry\"/></mxCell>"
      "<mxCell id=\"g\" vertex=\"1\" parent=\"1\"><mxGeometry x=\"100\" y=\"50\" width=\"10\" "
      "height=\"10\" as=\"geometry\"/></mxCell>"
      "<mxCell id=\"c\" vertex=\"1\" parent=\"g\"><mxGeometry x=\"10\" y=\"5\" width=\"-3\" "
      "height=\"nan\" as=\"geometry\"/></mxCell>"
      "<mxCell id=\"n\" vertex=\"1\" parent=\"g\"/>"
      "<mxCell id=\"bad\" vertex=\"1\" parent=\"1\"><mxGeometry x=\" 7\" y=\"1e400\" "
      "width=\"+5\" height=\"INF\"/></mxCell>");
  // Shapes stand in document order: a, g, c, n, bad. The group itself is a shape too, which puts
  // its child at index 2.
  ASSERT_EQ(page.shapes.size(), 5u);
  EXPECT_EQ(page.shapes[0].x, 100);
  EXPECT_EQ(page.shapes[0].y, 50);
  EXPECT_EQ(page.shapes[0].width, 80);
  EXPECT_EQ(page.shapes[0].height, 30);
  // The cell has no style, so these are the defaults for fill, stroke, font colour and font size.
  EXPECT_EQ(page.shapes[0].fill, "#ffffff");
  EXPECT_EQ(page.shapes[0].stroke, "#000000");
  EXPECT_EQ(page.shapes[0].font_color, "#000000");
  EXPECT_EQ(page.shapes[0].font_size, 12);
  // The child's position is relative to its group: 100 + 10 and 50 + 5.
  EXPECT_EQ(page.shapes[2].x, 110);
  EXPECT_EQ(page.shapes[2].y, 55);
  // A size of -3 or "nan" is not usable and gives way to the default size of 120 by 40.
  EXPECT_EQ(page.shapes[2].width, 120);
  EXPECT_EQ(page.shapes[2].height, 40);
  EXPECT_EQ(page.shapes[3].x, 100) << "no geometry: at the ancestors' offset";
  // Without a geometry the size is the default one as well.
  EXPECT_EQ(page.shapes[3].width, 120);
  EXPECT_EQ(page.shapes[4].x, 0) << "blanks make a number unreadable";
  // A number too large for a double becomes infinity and is kept, as is a written "INF". Code that
  // uses these fields must therefore cope with values that are not finite.
  EXPECT_TRUE(std::isinf(page.shapes[4].y));
  // A leading plus sign is accepted, unlike the leading blank in x.
  EXPECT_EQ(page.shapes[4].width, 5);
  EXPECT_TRUE(std::isinf(page.shapes[4].height));
}

// The shape kind comes from a bare word at the head of the style, such as "ellipse" or "rhombus".
// The same word as the value of "shape" leaves the cell a rectangle. Blanks around keys and values
// are trimmed, empty pieces between semicolons are passed over, and "none" is kept as a stroke.
TEST(DrawioPage, KindsAndStyles) {
  const struct {
    std::string style;
    ShapeKind kind;
    std::string fill, stroke;
  } cases[] = {
      {"ellipse;whiteSpace=wrap;fillColor=#dae8fc", ShapeKind::Ellipse, "#dae8fc", "#000000"},
      {"rounded=1", ShapeKind::RoundedRect, "#ffffff", "#000000"},
      {"rounded=0", ShapeKind::Rect, "#ffffff", "#000000"},
      {"shape=ellipse", ShapeKind::Rect, "#ffffff", "#000000"},
      {"rhombus;fillColor=#fff2cc", ShapeKind::Diamond, "#fff2cc", "#000000"},
      {" fillColor = #abcdef ;; strokeColor=none", ShapeKind::Rect, "#abcdef", "none"},
  };
  for (const auto& c : cases) {
    auto page = page_of("<mxCell id=\"a\" vertex=\"1\" parent=\"1\" style=\"" + c.style + "\"/>");
    ASSERT_EQ(page.shapes.size(), 1u);
    EXPECT_EQ(page.shapes[0].kind, c.kind) << c.style;
    EXPECT_EQ(page.shapes[0].fill, c.fill) << c.style;
    EXPECT_EQ(page.shapes[0].stroke, c.stroke) << c.style;
  }
  auto style = parse_style_string("ellipse;a = 1 ;a=2;;b");
  EXPECT_TRUE(style_has_key(style, "ellipse"));
  // The later of two equal keys wins, so 1 is replaced by 2.
  EXPECT_EQ(style.at("a"), "2");
  // A bare word is stored as a key with an empty value. That is why presence is asked with
  // style_has_key and not by looking at the value.
  EXPECT_EQ(style.at("b"), "");
  EXPECT_FALSE(style_has_key(StyleMap{}, "a"));
}

TEST(DrawioPage, Connectors) {
  auto page = page_of(
      "<mxCell id=\"v\" vertex=\"1\" parent=\"1\"><mxGeometry x=\"0\" y=\"0\" width=\"20\" "
      "height=\"10\"/></mxCell>"
      "<mxCell id=\"g\" vertex=\"1\" parent=\"1\"><mxGeometry x=\"100\" y=\"50\" width=\"5\" "
      "height=\"5\"/></mxCell>"
      "<mxCell id=\"e1\" edge=\"1\" parent=\"g\" source=\"v\"><mxGeometry relative=\"1\">"
      "<mxPoint x=\"200\" y=\"80\" as=\"targetPoint\"/><Array as=\"points\"><mxPoint x=\"1\" "
      "y=\"2\"/><mxPoint x=\"3\" y=\"4\" as=\"other\"/></Array></mxGeometry></mxCell>"
      "<mxCell id=\"e2\" edge=\"1\" parent=\"1\" source=\"nobody\" style=\"endArrow=none\"/>"
      "<mxCell id=\"e3\" edge=\"1\" parent=\"1\" style=\"endArrow=\"/>"
      "<mxCell id=\"e4\" edge=\"1\" parent=\"1\" "
      "style=\"endArrow=block;strokeColor=#f00;fontSize=9\"/>");
  ASSERT_EQ(page.edges.size(), 4u);
  // With no source point given, the line starts at the centre of the source shape: 20 / 2 and 10 /
  // 2. The edge's own group does not shift it, since v lies outside that group.
  EXPECT_EQ(page.edges[0].start, (DiagramPoint{10, 5}));
  // Points written in the edge are relative to its parent g: 200 + 100 and 80 + 50.
  EXPECT_EQ(page.edges[0].end, (DiagramPoint{300, 130}));
  // Waypoints get the same offset of 100,50. An "as" attribute on a point inside the array does
  // not exclude it.
  EXPECT_EQ(page.edges[0].points, (std::vector<DiagramPoint>{{101, 52}, {103, 54}}));
  // An edge without endArrow has an arrow. Only "none" or an empty value, as in e2 and e3, takes
  // it away.
  EXPECT_TRUE(page.edges[0].end_arrow);
  EXPECT_EQ(page.edges[0].stroke, "#000000");
  // Connector labels default to size 11, shape labels to 12.
  EXPECT_EQ(page.edges[0].font_size, 11);
  // A source id that matches no cell, with no source point to fall back on, leaves the start at
  // the origin.
  EXPECT_EQ(page.edges[1].start, (DiagramPoint{0, 0}));
  EXPECT_FALSE(page.edges[1].end_arrow);
  EXPECT_FALSE(page.edges[2].end_arrow);
  EXPECT_TRUE(page.edges[3].end_arrow);
  EXPECT_EQ(page.edges[3].stroke, "#f00");
  EXPECT_EQ(page.edges[3].font_size, 9);
}

// A "<" followed by a blank is text and not the start of a tag, so "a < b" survives. A tag that is
// never closed swallows the rest, so "a <b" leaves "a". Runs of blanks, tabs and line breaks
// shrink to one blank, the ends are trimmed, and the break between two div blocks reads as a
// blank.
TEST(DrawioPage, Labels) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a < b", "a < b"},
      {"x -> y", "x -> y"},
      {"<div><b>Bold</b> words</div><div>next</div>", "Bold words next"},
      {"line\none\t\ttwo ", "line one two"},
      {"<!-- c -->after", "after"},
      {"a <b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_label_text(c.in), c.out) << c.in;
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<".
  EXPECT_EQ(decode_html_entities("&amp;lt;&nbsp;&#39;&quot;&gt;"), "&lt; '\">");

  // References in the XML are resolved first, then the label's own.
  auto page = page_of(
      "<mxCell id=\"m\" vertex=\"1\" parent=\"1\" value=\"&lt;div&gt;&lt;b&gt;Bold&lt;/b&gt;"
      "&amp;nbsp;words&lt;/div&gt;&amp;amp;lt;x\"/>"
      "<mxCell id=\"u\" vertex=\"1\" parent=\"1\" value=\"a&nbsp;b\"/>"
      "<mxCell x:id=\"prefixed\" vertex=\"1\" parent=\"1\"/>");
  // The third cell has only a prefixed id, which does not keep it from becoming a shape.
  ASSERT_EQ(page.shapes.size(), 3u);
  // The XML parser turns the value into "<div><b>Bold</b>&nbsp;words</div>&amp;lt;x". Removing the
  // tags and decoding once more gives the text, in which "&lt;" stays as written.
  EXPECT_EQ(page.shapes[0].text, "Bold words &lt;x");
  EXPECT_EQ(page.shapes[1].text, "") << "an entity XML does not define reads as empty";
}

TEST(DrawioPage, BrokenXmlAndNoCells) {
  const std::string full = model(
      "<mxCell id=\"c1\" vertex=\"1\" parent=\"1\"/><mxCell id=\"c2\" vertex=\"1\" parent=\"1\"/>"
      "<mxCell id=\"c3\" vertex=\"1\" parent=\"1\"><mxGeometry x=\"5\" y=\"5\" width=\"9\" "
      "height=\"9\"/></mxCell>");
  const std::size_t third = full.find("<mxCell id=\"c3\"");
  // Ten characters keep just "<mxCell id", so the third cell's start tag is incomplete and the
  // cell is not counted.
  auto cut = parse_drawio_page(full.substr(0, third + 10), "p");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->shapes.size(), 2u);
  // Here the start tag of c3 is whole and only its geometry is cut. The cell counts although it is
  // never closed.
  auto cut_later = parse_drawio_page(full.substr(0, full.find("<mxGeometry x=\"5\"") + 6), "p");
  ASSERT_TRUE(cut_later);
  EXPECT_EQ(cut_later->shapes.size(), 3u);
  EXPECT_FALSE(parse_drawio_page("<a><b></a>", "p")) << "no cell before the fault";

  // The page name passed in is used only for the message here, so the reader can tell which page
  // of a file was at fault.
  auto none = parse_drawio_page("", "第二页");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().title, "无法解析该设计文件");
  EXPECT_EQ(none.error().message, "页「第二页」里没有形状");
  // The two base cells are enough for the page to parse, even though it has nothing to draw. That
  // sets it apart from the empty input above, which has no cell at all and is an error.
  auto flags = parse_drawio_page(model(""), "p");
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->shapes.empty() && flags->edges.empty());
}

// The parents form a loop, a to b to a, which a walk up to the root would never leave.
TEST(DrawioPage, AncestorCycleStops) {
  std::vector<DrawioCell> cells(2);
  cells[0].id = "a";
  cells[0].parent = "b";
  cells[0].geometry = DrawioGeometry{1, 1, 0, 0};
  cells[1].id = "b";
  cells[1].parent = "a";
  cells[1].geometry = DrawioGeometry{1, 1, 0, 0};
  // The index maps an id to its position in `cells`, so it has to agree with the order of the
  // vector.
  CellIndex index{{"a", 0}, {"b", 1}};
  // The walk gives up after a fixed number of steps. With an offset of 1,1 at each cell visited,
  // 16,16 means sixteen steps were added up.
  EXPECT_EQ(ancestor_offset(cells, index, "a"), (DiagramPoint{16, 16}));
  // An id that is not in the index contributes no offset and is no error.
  EXPECT_EQ(ancestor_offset(cells, index, "zzz"), (DiagramPoint{0, 0}));
}

}  // namespace
}  // namespace kl
