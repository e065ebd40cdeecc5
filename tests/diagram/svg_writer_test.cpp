// The SVG writer: the frame, every outline, arrows, labels and colours, number for number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reader/engine/diagram/svg_writer.hpp"

namespace kl {
namespace {

// The kind stays at its default, which the tests below see drawn as a plain rect. Sizes are passed
// on as given, so NaN, zero and negative values can be used on purpose.
DiagramShape box(double x, double y, double w, double h, std::string text = "") {
  DiagramShape s;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.fill = "#ffffff";
  s.stroke = "#000000";
  s.font_color = "#000000";
  s.text = std::move(text);
  return s;
}

TEST(SvgWriter, FrameOfOneRectangle) {
  DiagramPage page;
  // The content ends at 100 + 200 = 300 and 50 + 80 = 130. The frame starts 24 before the origin
  // and ends 24 past the content: 300 + 48 = 348 by 130 + 48 = 178.
  page.shapes.push_back(box(100, 50, 200, 80));
  auto svg = render_svg(page);
  ASSERT_TRUE(svg);
  EXPECT_EQ(*svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-24.0 -24.0 348.0 178.0\" "
            "width=\"348.0\" height=\"178.0\" font-family=\"'Segoe UI','Microsoft YaHei',"
            "sans-serif\"><rect x=\"-24.0\" y=\"-24.0\" width=\"348.0\" height=\"178.0\" "
            "fill=\"#ffffff\"/><rect x=\"100.0\" y=\"50.0\" width=\"200.0\" height=\"80.0\" "
            "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1.2\"/></svg>");
}

TEST(SvgWriter, NegativeCoordinatesKeepTheOrigin) {
  DiagramPage page;
  // The far edges are not stretched to the origin. The box spans x -300 to -100, so the frame runs
  // from -324 to -76, a width of 248.
  page.shapes.push_back(box(-300, -60, 200, 20));
  auto svg = render_svg(page);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("viewBox=\"-324.0 -84.0 248.0 68.0\""), std::string::npos) << *svg;
}

TEST(SvgWriter, NothingToDraw) {
  EXPECT_FALSE(render_svg(DiagramPage{}));
  DiagramPage nan_page;
  // NaN in x and width leaves no finite extent, so the result is empty, as for a page without
  // shapes, and no NaN reaches a viewBox.
  nan_page.shapes.push_back(box(std::nan(""), 0, std::nan(""), 10));
  EXPECT_FALSE(render_svg(nan_page));
}

TEST(SvgWriter, OutlinesByKind) {
  struct Case {
    ShapeKind kind;
    std::string outline;
  };
  const Case cases[] = {
      {ShapeKind::Rect, "<rect x=\"10.0\" y=\"20.0\" width=\"40.0\" height=\"16.0\" fill="},
      {ShapeKind::RoundedRect,
       "<rect x=\"10.0\" y=\"20.0\" width=\"40.0\" height=\"16.0\" rx=\"2.0\" fill="},
      {ShapeKind::Ellipse, "<ellipse cx=\"30.0\" cy=\"28.0\" rx=\"20.0\" ry=\"8.0\" fill="},
      {ShapeKind::Diamond, "<polygon points=\"30.0,20.0 50.0,28.0 30.0,36.0 10.0,28.0\" fill="},
  };
  for (const auto& c : cases) {
    DiagramPage page;
    page.shapes.push_back(box(10, 20, 40, 16));
    page.shapes[0].kind = c.kind;
    // The bare digits gain their '#'. The stroke is a colour name, which is not accepted, so the
    // default #333333 is written instead.
    page.shapes[0].fill = "abc";
    page.shapes[0].stroke = "red";
    auto svg = render_svg(page);
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find(c.outline + "\"#abc\" stroke=\"#333333\" stroke-width=\"1.2\"/>"),
              std::string::npos)
        << *svg;
  }
}

TEST(SvgWriter, ImageWinsOverPathAndZeroWidthDrawsNothing) {
  DiagramPage page;
  auto s = box(0, 0, 10, 10, "pic");
  s.image = std::make_shared<const std::string>("data:image/png;base64,AA==");
  s.path = "M0,0 L 1,1";
  page.shapes.push_back(s);
  // Zero width means neither outline nor label is drawn, yet the position still counts for the
  // frame: 50 + 0 + 2 * 24 = 98.
  auto flat = box(50, 0, 0, 10, "hidden");
  page.shapes.push_back(flat);
  auto drawn = box(0, 0, 10, 10);
  drawn.path = "M0.0,0.0 L 5.0,5.0";
  page.shapes.push_back(drawn);
  auto svg = render_svg(page);
  ASSERT_TRUE(svg);
  EXPECT_NE(
      svg->find("<image x=\"0.0\" y=\"0.0\" width=\"10.0\" height=\"10.0\" "
                "href=\"data:image/png;base64,AA==\" preserveAspectRatio=\"xMidYMid meet\"/>"),
      std::string::npos);
  EXPECT_EQ(svg->find("M0,0 L 1,1"), std::string::npos);
  EXPECT_EQ(svg->find("hidden"), std::string::npos);
  EXPECT_NE(svg->find("width=\"98.0\""), std::string::npos) << "the flat shape widens the frame";
  EXPECT_NE(svg->find("<g transform=\"translate(0.0,0.0)\"><path d=\"M0.0,0.0 L 5.0,5.0\" "
                      "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1.2\"/></g>"),
            std::string::npos);
  // Labels are gathered from the page, not from the SVG, so the text of the undrawn shape is
  // listed too.
  EXPECT_EQ(split_label_lines(page), (std::vector<std::string>{"pic", "hidden"}));
}

TEST(SvgWriter, EdgeLineArrowAndLabel) {
  DiagramPage page;
  DiagramEdge e;
  e.start = {10, 20};
  // The waypoint sets the arrow's direction: it follows the last segment, (30, 20) to (30, 60),
  // not the straight line from start to end.
  e.points = {{30, 20}};
  e.end = {30, 60};
  e.stroke = "#00ff00";
  e.text = "yes";
  e.font_size = 11;
  page.edges.push_back(e);
  auto svg = render_svg(page);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("<path d=\"M10.0,20.0 L 30.0,20.0 L 30.0,60.0\" fill=\"none\" "
                      "stroke=\"#00ff00\" stroke-width=\"1.2\"/>"),
            std::string::npos)
      << *svg;
  // Pointing down: base (30, 50), corners 4 to either side.
  EXPECT_NE(svg->find("<polygon points=\"30.0,60.0 26.0,50.0 34.0,50.0\" fill=\"#00ff00\"/>"),
            std::string::npos)
      << *svg;
  // One waypoint: the label sits on it, 6 px up.
  EXPECT_NE(
      svg->find("<text x=\"30.0\" y=\"14.0\" text-anchor=\"middle\" "
                "dominant-baseline=\"middle\" font-size=\"11.0\" fill=\"#333333\">yes</text>"),
      std::string::npos)
      << *svg;
}

TEST(SvgWriter, ArrowRules) {
  struct Case {
    DiagramPoint from, to;
    bool arrow;
    bool drawn;
  };
  const Case cases[] = {
      {{0, 0}, {100, 0}, true, true},
      {{0, 0}, {100, 0}, false, false},
      {{5, 5}, {5, 5}, true, false},  // last two points coincide
  };
  for (const auto& c : cases) {
    DiagramPage page;
    DiagramEdge e;
    e.start = c.from;
    e.end = c.to;
    e.end_arrow = c.arrow;
    page.edges.push_back(e);
    auto svg = render_svg(page);
    ASSERT_TRUE(svg);
    // With coinciding points there is no direction to build a triangle from, but the edge still
    // yields an SVG.
    EXPECT_EQ(svg->find("<polygon") != std::string::npos, c.drawn) << *svg;
  }
  DiagramPage page;
  DiagramEdge e;
  e.start = {0, 0};
  e.end = {100, 0};
  e.text = "end";
  page.edges.push_back(e);
  auto svg = render_svg(page);
  EXPECT_NE(svg->find("<polygon points=\"100.0,0.0 90.0,4.0 90.0,-4.0\""), std::string::npos)
      << *svg;
  EXPECT_NE(svg->find("<text x=\"100.0\" y=\"-6.0\""), std::string::npos) << "no waypoints: at end";
}

TEST(SvgWriter, TextLinesSizesAndCuts) {
  std::string out;
  // Outer blanks go, inner empty lines stay. Three lines at size 10 stand 13 apart and are centred
  // on y 100: 87, 100, 113. split_label_lines below drops the empty one.
  svg_text(out, "  a\n\nb  ", 50, 100, "#000", 10, 200);
  EXPECT_EQ(out,
            "<text x=\"50.0\" y=\"87.0\" text-anchor=\"middle\" dominant-baseline=\"middle\" "
            "font-size=\"10.0\" fill=\"#000\">a</text>"
            "<text x=\"50.0\" y=\"100.0\" text-anchor=\"middle\" dominant-baseline=\"middle\" "
            "font-size=\"10.0\" fill=\"#000\"></text>"
            "<text x=\"50.0\" y=\"113.0\" text-anchor=\"middle\" dominant-baseline=\"middle\" "
            "font-size=\"10.0\" fill=\"#000\">b</text>");
  DiagramPage page;
  page.shapes.push_back(box(0, 0, 10, 10, "  a\n\nb  "));
  EXPECT_EQ(split_label_lines(page), (std::vector<std::string>{"a", "b"}));

  out.clear();
  // The cut keeps width / size characters, 120 / 12 = 10, then adds the ellipsis.
  svg_text(out, std::string(40, 'x'), 0, 0, "#000", 12, 120);
  EXPECT_NE(out.find(">" + std::string(10, 'x') + "\u2026</text>"), std::string::npos) << out;

  out.clear();
  // Characters are counted, not UTF-8 bytes: 40 / 12 rounds down to 3, and a cut inside a
  // three-byte character would break the text.
  svg_text(out, "中文中文", 0, 0, "#000", 12, 40);  // 48 > 40: 3 characters
  EXPECT_NE(out.find(">中文中\u2026</text>"), std::string::npos) << out;

  // Sizes from 6 to 72 are used, both ends included. The others become 12 and are not clamped to
  // the nearer bound, so 80 does not turn into 72.
  const struct {
    double size;
    std::string shown;
  } sizes[] = {{5, "12.0"}, {80, "12.0"}, {std::nan(""), "12.0"}, {6, "6.0"}, {72, "72.0"}};
  for (const auto& s : sizes) {
    out.clear();
    svg_text(out, "t", 0, 0, "#000", s.size, 1000);
    EXPECT_NE(out.find("font-size=\"" + s.shown + "\""), std::string::npos) << s.size;
  }

  out.clear();
  // The fill is escaped but not validated the way svg_color does it; a raw quote would end the
  // attribute early.
  svg_text(out, "&<>\"'", 0, 0, "a\"b", 12, 1000);
  EXPECT_NE(out.find("fill=\"a&quot;b\">&amp;&lt;&gt;&quot;&#39;</text>"), std::string::npos)
      << out;

  out.clear();
  svg_text(out, " \n ", 0, 0, "#000", 12, 100);
  EXPECT_EQ(out, "");
}

TEST(SvgWriter, Colors) {
  // Outer blanks are trimmed and "none" matches in either case. Otherwise three or six hex digits
  // are needed, with at most one '#', and their case is kept.
  const struct {
    std::string in, out;
  } cases[] = {
      {" NONE ", "none"},        {"fff", "#fff"},    {"#1A2b3C", "#1A2b3C"}, {"#12345", "#ffffff"},
      {"", "#ffffff"},           {"red", "#ffffff"}, {"#ffff", "#ffffff"},   {"#FFaa00", "#FFaa00"},
      {"rgb(0,0,0)", "#ffffff"}, {"nOnE", "none"},   {"##abc", "#ffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_color(c.in, "#ffffff"), c.out) << c.in;
}

}  // namespace
}  // namespace kl
