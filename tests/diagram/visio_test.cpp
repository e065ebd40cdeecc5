// Visio packages: the text search over the list parts, shape reading, cells from masters,
// geometry in page pixels, images and their limits, and the packages' failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader/core/number_text.hpp"
#include "reader/engine/diagram/visio_reader.hpp"
#include "reader/engine/diagram/visio_shapes.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes of the package unchanged on platforms that translate line ends. A
// file that cannot be opened gives an empty vector rather than an error, so the caller's own
// assertions have to notice it.
std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  std::ifstream in(std::string(KL_FIXTURES_DIR) + "/diagram/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One file stands for the whole fixture set: the others are not looked for, so a partly built set
// still runs the package tests and fails there.
bool have_fixtures() {
  return fs::exists(std::string(KL_FIXTURES_DIR) + "/diagram/plan.vsdx");
}

// The second argument names an element that none of the test strings contains, so the walk runs to
// the end of the text. This lets fragments without a PageContents root be read as well.
std::vector<VisioShape> read_shapes(const std::string& xml) {
  XmlTokenizer reader(xml);
  return collect_visio_shapes(reader, "__eof__");
}

// The page drawn from shapes written as XML, on a page `page_height` px high.
DiagramPage convert(const std::string& xml, const VisioLookups& lookups = {},
                    double page_height = 960) {
  // The scale is 96 px to the inch, and y is measured down from page_height because Visio's y axis
  // points up: PinY 1 on a 960 px page lands at 960 - 96 = 864. The walk starts at offset 0, 0
  // with no enclosing group master.
  VisioConverter conv{DiagramPage{}, lookups, page_height, 96.0};
  visio_shape_geometry(conv, read_shapes(xml), 0, 0, std::nullopt);
  return conv.page;
}

// Values are pasted in unescaped between single quotes, so they must not hold quotes, '<' or '&'.
// The single quotes also match the form that find_cell_number looks for.
std::string cells(std::initializer_list<std::pair<const char*, const char*>> kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += std::string("<Cell N='") + k + "' V='" + v + "'/>";
  return out;
}

// The name has to follow white space, a line break included. That keeps ID from matching inside
// BaseID and Name from matching NameU, and it is why a name at the very start of the text is not
// found. A missing attribute gives an empty string, the same as an empty value.
TEST(VisioText, FindAttrValue) {
  const struct {
    std::string text, name, want;
  } cases[] = {
      {"<Master BaseID='{B40}' ID='2'>", "ID", "2"},  // the whole name, not a tail
      {"<Page NameU='u' Name='n'>", "Name", "n"},
      {"<Page NameU='u'>", "Name", ""},
      {"<Page Name=\"double\">", "Name", "double"},
      {"<Page Name='open Name=\"closed\"", "Name", "closed"},  // unclosed single, then double
      {"<Page Name='R&amp;D &#x4e2d;'>", "Name", "R&D 中"},
      {"<Page Name='a &bogus; b'>", "Name", "a &bogus; b"},  // undecodable: as written
      {"<Page\nName='line'>", "Name", "line"},
      {"Name='start of text'", "Name", ""},
      {"<Page>", "Name", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_attr_value(c.text, c.name), c.want) << c.text;
}

// Zero is the answer for a missing cell, an unreadable value and a double-quoted cell alike, so
// callers can only treat 0 as "no usable number". The unit attribute does not change the result:
// 5.5 stays 5.5.
TEST(VisioText, FindCellNumberAndRels) {
  EXPECT_EQ(find_cell_number("<Cell N='PageHeight' V='5.5' U='IN'/>", "PageHeight"), 5.5);
  EXPECT_EQ(find_cell_number("<Cell N=\"PageHeight\" V=\"5\"/>", "PageHeight"), 0);
  EXPECT_EQ(find_cell_number("<Cell N='PageHeight' V='abc'/>", "PageHeight"), 0);
  EXPECT_EQ(find_cell_number("<Cell N='PageHeight' V='-2e1'/>", "PageHeight"), -20);
  EXPECT_EQ(find_cell_number("<Cell N='PageWidth' V='3'/>", "PageHeight"), 0);
  // Relationships are keyed by Id and keep just the last part of the target path, so the folder in
  // '../pages/page1.xml' is lost. External targets are left out, as they name nothing inside the
  // package.
  const auto rels = read_rels_basenames(
      "<Relationships><Relationship Id='a' Target='../pages/page1.xml'/>"
      "<Relationship Id='b' Target='page2.xml'/><Relationship Id='c' Target='http://x/y.xml' "
      "TargetMode='External'/></Relationships>");
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_EQ(rels.at("a"), "page1.xml");
  EXPECT_EQ(rels.at("b"), "page2.xml");
}

TEST(VisioText, Base64) {
  // Lengths 0 to 4 cover both kinds of padding and the step into a second group. The bytes above
  // 0x7f must be handled as unsigned; sign extension would spoil the neighbouring bits.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, want] : cases)
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), want);
  // Grouping starts with the input, not with what the string already holds, so a prefix of any
  // length, such as a data URI header, leaves the encoding unchanged.
  std::string out = "data:,";
  append_base64(out, {reinterpret_cast<const std::uint8_t*>("foob"), 4});
  EXPECT_EQ(out, "data:,Zm9vYg==");
}

TEST(VisioShapes, Colors) {
  // A value is either '#' with something after it or a whole palette index from 0 to 23, a plus
  // sign allowed. Nothing else yields a colour: 24 is the first index past the table, "1.0" is not
  // a whole number, and the run of nines must fail on overflow instead of wrapping to a valid
  // index.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" #FF0000 ", "#FF0000"},
      {"#", std::nullopt},
      {"Themed", std::nullopt},
      {"THEMED", std::nullopt},
      {"2", "#ff0000"},
      {"+23", "#1a1a1a"},
      {"0", "#000000"},
      {"24", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(visio_color(&text), want) << text;
  // A null pointer stands for a cell that the shape does not have.
  EXPECT_EQ(visio_color(nullptr), std::nullopt);
  // The order is the shape's own cell, then the style's cell of the given name, then the default.
  // "themed" gives no colour, so the style's index 4 is used; the second call finds neither cell
  // and ends at the default.
  const VisioCells style{{"LineColor", "4"}};
  const std::string themed = "themed";
  EXPECT_EQ(visio_color_or(&themed, &style, "LineColor", "#595959"), "#0000ff");
  EXPECT_EQ(visio_color_or(nullptr, &style, "FillForegnd", "#ffffff"), "#ffffff");
}

// Each odd piece of this XML checks one rule of the walk. Cells belong to the nearest place that
// owns them: those nested in another cell, loose in a Geometry section or inside Connection must
// not leak into the shape's own cells, where a stray PinY would move the shape.
TEST(VisioShapes, WalkReadsTheShapeBody) {
  const auto shapes = read_shapes(
      "<PageContents><Shapes>"
      "<Shape Master='' LineStyle='3' Type='FOREIGN'>"
      "<Cell N='' V='x'/><Cell N='NoValue'/><Cell N='PinX' V='1'><Cell N='Inner' V='9'/></Cell>"
      "<Section N='Geometry'><Cell N='X' V='7'/><Row T='MoveTo'><Cell N='X' V='1'/></Row></Section>"
      "<Section N='geometry'><Row T='LineTo'><Cell N='X' V='abc'/><Cell N='Y' V='2'/></Row><Row>"
      "<Cell N='X' V='3'/></Row></Section>"
      "<Section N='Character'><Row IX='0'><Cell N='Color' V='2'/><Cell N='Size' V='0.25'/></Row>"
      "<Row IX='1'><Cell N='Color' V='3'/></Row></Section>"
      "<Section N='Connection'><Cell N='PinY' V='5'/></Section>"
      "<Text>  a &amp; b\r\n<cp IX='0'/>c  </Text>"
      "<ForeignData><Rel r:id='rId4'/></ForeignData>"
      "<Shapes><Shape ID='2' MasterShape='6'/><Shape ID='3'/></Shapes>"
      "</Shape><Unknown><Shape ID='9'/></Unknown><Shape ID='4' "
      "Master='7'/></Shapes></PageContents>");
  ASSERT_EQ(shapes.size(), 2u);
  const VisioShape& s = shapes[0];
  EXPECT_EQ(s.id, "");
  // An empty Master attribute counts as no master, so nothing is looked up under an empty key.
  EXPECT_FALSE(s.master);
  EXPECT_EQ(s.line_style, "3");
  EXPECT_TRUE(s.is_foreign);
  // The cell with an empty name is dropped, while the one without a value is kept as an empty
  // string.
  EXPECT_EQ(s.cells, (VisioCells{{"NoValue", ""}, {"PinX", "1"}}));
  ASSERT_EQ(s.geometry.size(), 2u);  // the second section's rows only
  // Row types are lower-cased on reading, so later comparisons need one spelling. The unreadable X
  // of this row becomes 0 and the row is kept; a row without a type has an empty kind.
  EXPECT_EQ(s.geometry[0].kind, "lineto");
  EXPECT_EQ(s.geometry[0].x, 0);
  EXPECT_EQ(s.geometry[0].y, 2);
  EXPECT_EQ(s.geometry[1].kind, "");
  EXPECT_EQ(s.geometry[1].x, 3);
  // Only the first Character row is used: the second row's Color 3 does not replace the 2.
  EXPECT_EQ(s.char_cells, (VisioCells{{"Color", "2"}, {"Size", "0.25"}}));
  // The entity is decoded, CR LF becomes LF, the cp marker adds nothing, and blanks are trimmed
  // only at the two ends of the whole text.
  EXPECT_EQ(s.text, "a & b\nc");
  EXPECT_EQ(s.image_rel, "rId4");
  ASSERT_EQ(s.children.size(), 2u);
  EXPECT_EQ(s.children[0].master_shape, "6");
  // The shape with ID 9 sits in an unknown element and is skipped with it, so the second entry is
  // ID 4.
  EXPECT_EQ(shapes[1].id, "4");
  EXPECT_EQ(shapes[1].master, "7");
}

// The text ends inside the third start tag. That shape is lost, but the error must not discard the
// two that were already complete.
TEST(VisioShapes, BrokenXmlKeepsTheShapesRead) {
  const auto shapes = read_shapes(
      "<Shapes><Shape ID='1'/><Shape ID='2'><Text>t</Text></Shape>"
      "<Shape ID='3' Na");
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[1].text, "t");
}

TEST(VisioShapes, GroupDepthIsCapped) {
  // Builds n groups, each inside the one before, with a leaf in the innermost, so n = 10 gives 11
  // levels.
  auto nest = [](int n) {
    std::string xml = "<Shapes>";
    for (int i = 0; i < n; ++i) xml += "<Shape ID='g'><Shapes>";
    xml += "<Shape ID='leaf'/>";
    for (int i = 0; i < n; ++i) xml += "</Shapes></Shape>";
    return xml + "</Shapes>";
  };
  auto depth_of = [](const std::vector<VisioShape>& shapes) {
    std::size_t d = 0;
    // Follows first children in a loop, so measuring a deep tree needs no recursion of its own.
    for (const VisioShape* s = shapes.empty() ? nullptr : &shapes[0]; s;
         s = s->children.empty() ? nullptr : &s->children[0])
      ++d;
    return d;
  };
  EXPECT_EQ(depth_of(read_shapes(nest(10))), 11u);
  // The cap counts group levels; the shapes on the top level come on top of it, hence the + 1.
  EXPECT_EQ(depth_of(read_shapes(nest(100))), kMaxVisioGroupDepth + 1);
  // Far deeper than the XML reader goes: no crash, a bounded tree.
  EXPECT_LE(depth_of(read_shapes(nest(10000))), kMaxVisioGroupDepth + 1);
}

// Width and height fall back separately: a zero or missing width becomes 120 px and a zero or
// missing height 40 px, while the other side keeps its own value, as with 2 inches = 192 px beside
// 40.
TEST(VisioGeometry, BoxSizes) {
  const struct {
    std::string cells;
    double w, h;
  } cases[] = {
      {cells({{"Width", "0"}, {"Height", "1"}}), 120, 96},
      {"", 120, 40},
      {cells({{"Width", "2"}, {"Height", "0"}}), 192, 40},
      {cells({{"Width", "0.5"}, {"Height", "0.25"}}), 48, 24},
  };
  for (const auto& c : cases) {
    const auto page = convert("<Shape ID='1'>" + c.cells + "</Shape>");
    ASSERT_EQ(page.shapes.size(), 1u);
    EXPECT_EQ(page.shapes[0].width, c.w) << c.cells;
    EXPECT_EQ(page.shapes[0].height, c.h) << c.cells;
    EXPECT_EQ(page.shapes[0].kind, ShapeKind::Rect);
    EXPECT_EQ(page.shapes[0].fill, "#ffffff");
    EXPECT_EQ(page.shapes[0].stroke, "#595959");
    EXPECT_EQ(page.shapes[0].font_size, 12);
    EXPECT_EQ(page.shapes[0].font_color, "#333333");
  }
}

TEST(VisioGeometry, BoxForms) {
  // A MoveTo followed by four LineTo rows is taken for a plain frame and gives no path. The X of 9
  // lies well outside the 2 inch width, so the rows are evidently not measured against the box
  // here.
  const std::string frame =
      "<Section N='Geometry'><Row T='MoveTo'><Cell N='X' V='0'/></Row><Row T='LineTo'/>"
      "<Row T='LineTo'/><Row T='LineTo'><Cell N='X' V='9'/></Row><Row T='LineTo'/></Section>";
  // Two inches by one, so the box is 192 by 96 px. Paths are relative to its top left corner with
  // y flipped: the row (0, 0) becomes 0, 96.
  const std::string size = cells({{"PinX", "1"}, {"PinY", "1"}, {"Width", "2"}, {"Height", "1"}});
  const struct {
    std::string body;
    ShapeKind kind;
    std::optional<std::string> path;
  } cases[] = {
      {size + cells({{"Rounding", "0.1"}}) + "<Section N='Geometry'><Row T='Ellipse'/></Section>",
       ShapeKind::Ellipse, std::nullopt},
      {size + frame, ShapeKind::Rect, std::nullopt},
      {size + cells({{"Rounding", "0.1"}}) + frame, ShapeKind::RoundedRect, std::nullopt},
      {size + "<Section N='Geometry'><Row T='MoveTo'><Cell N='X' V='0'/><Cell N='Y' V='0'/></Row>"
              "<Row T='NURBSTo'><Cell N='X' V='1'/></Row><Row T='RelLineTo'><Cell N='X' V='1'/>"
              "<Cell N='Y' V='1'/></Row><Row T='QuadBezTo'><Cell N='X' V='0'/><Cell N='A' V='1'/>"
              "</Row></Section>",
       ShapeKind::Rect, "M0.0,96.0 L 192.0,0.0 Q 96.0,96.0 0.0,96.0"},
      {size + cells({{"Rounding", "0.1"}}) +
           "<Section N='Geometry'><Row T='ArcTo'><Cell N='X' V='1'/></Row></Section>",
       ShapeKind::Rect, " L 96.0,96.0"},
      {size + "<Section N='Geometry'><Row T='SplineTo'/></Section>", ShapeKind::Rect, std::nullopt},
  };
  // A single Ellipse row wins over Rounding, and Rounding matters only if no path is drawn. In the
  // long case the NURBSTo row is skipped, RelLineTo 1, 1 is a fraction of the box and lands on
  // 192, 0, and QuadBezTo takes its control point from A, here 1 inch = 96. ArcTo becomes a
  // straight line, and a lone SplineTo leaves a plain rectangle.
  for (const auto& c : cases) {
    const auto page = convert("<Shape ID='1'>" + c.body + "</Shape>");
    ASSERT_EQ(page.shapes.size(), 1u);
    EXPECT_EQ(page.shapes[0].kind, c.kind) << c.body;
    EXPECT_EQ(page.shapes[0].path, c.path) << c.body;
  }
}

TEST(VisioGeometry, PatternsStylesAndText) {
  VisioLookups lookups;
  // The same sheet serves as line style and fill style. Shapes refer to it by ID; the third shape
  // names sheet 9, which does not exist, and must still be drawn with defaults.
  lookups.style_sheets["3"] = {{"LinePattern", "0"}, {"FillForegnd", "5"}, {"FillPattern", "x"}};
  const auto page = convert(
      "<Shape ID='1'>" + cells({{"FillPattern", "0"}, {"LineColor", "2"}}) +
          "</Shape>"
          "<Shape ID='2' LineStyle='3' FillStyle='3'>" +
          cells({{"FontSize", "0"}, {"CharColor", "4"}}) +
          "</Shape><Shape ID='3' LineStyle='9'><Section N='Char'><Cell N='Size' V=' 0.25 '/>"
          "<Cell N='Color' V='#333333'/></Section>" +
          cells({{"CharColor", "2"}}) + "</Shape>",
      lookups);
  ASSERT_EQ(page.shapes.size(), 3u);
  EXPECT_EQ(page.shapes[0].fill, "none");
  EXPECT_EQ(page.shapes[0].stroke, "#ff0000");
  EXPECT_EQ(page.shapes[1].stroke, "none");   // the line style's pattern 0
  EXPECT_EQ(page.shapes[1].fill, "#ffff00");  // pattern "x" counts as 1; colour from the style
  EXPECT_EQ(page.shapes[1].font_size, 12);    // FontSize 0: the default
  EXPECT_EQ(page.shapes[1].font_color, "#0000ff");
  // Size is in inches and may carry blanks: 0.25 * 96 = 24. The section name Char is accepted as
  // well as Character.
  EXPECT_EQ(page.shapes[2].font_size, 24);
  EXPECT_EQ(page.shapes[2].font_color, "#ff0000");  // the default colour falls back to CharColor
}

// A member's pin is given in its group's coordinates, so the group's origin, pin less local pin,
// is added to it. The member has no LocPinY, which then counts as half its height, 0.5.
TEST(VisioGeometry, GroupMembersAndContentTop) {
  const std::string xml =
      "<Shape ID='1'>" +
      cells({{"PinX", "2"},
             {"LocPinX", "1"},
             {"PinY", "1"},
             {"LocPinY", "0"},
             {"Width", "2"},
             {"Height", "1"}}) +
      "<Shapes><Shape ID='2'>" +
      cells({{"PinX", "0.5"}, {"LocPinX", "0.5"}, {"PinY", "2"}, {"Width", "1"}, {"Height", "1"}}) +
      "</Shape></Shapes></Shape>";
  const auto page = convert(xml);
  ASSERT_EQ(page.shapes.size(), 2u);
  EXPECT_EQ(page.shapes[0].x, 96);  // the group's own box first
  EXPECT_EQ(page.shapes[1].x, 96);  // ox = 2 - 1 = 1 inch, member origin 0.5 - 0.5
  // Member top: origin y 1 + (2 - 0.5) + 1 = 3.5 inches.
  EXPECT_EQ(page.shapes[1].y, 960 - 3.5 * 96);
  const auto shapes = read_shapes(xml);
  // The result is in inches and includes the group's members: the group itself ends at 1 + 1 = 2,
  // its member at 3.5.
  EXPECT_EQ(visio_content_top(shapes, 0, 0, {}), 3.5);
  // The box reaches 2.5 - 0.5 + 1 = 3 inches and the connector begins at 2.9. Its EndY of 99 is
  // not counted, or the result would be far larger. Adding 192 px, two inches, gives the 480 px
  // used for pages without a usable height.
  const auto top3 =
      read_shapes("<Shape>" + cells({{"PinY", "2.5"}, {"Height", "1"}}) +
                  "</Shape>"
                  "<Shape>" +
                  cells({{"BeginX", "0"}, {"BeginY", "2.9"}, {"EndY", "99"}}) + "</Shape>");
  EXPECT_EQ(visio_content_top(top3, 0, 0, {}) * 96 + 192, 480);
}

// Cells are layered: a shape's own values come first, then those of the master shape it names,
// then those of the master's top shape.
TEST(VisioGeometry, CellsFromMasters) {
  VisioLookups lookups;
  VisioMaster m;
  m.top_shape =
      read_shapes("<Shape ID='1'>" +
                  cells({{"Width", "3"}, {"Height", "3"}, {"FillForegnd", "3"}}) + "</Shape>")[0];
  // Indexing goes down into the children, so both the outer shape 1 and its member 6 get an entry.
  // The top shape set above is a separate one with other cells, which lets the checks tell the two
  // sources apart.
  for (const auto& s : read_shapes("<Shape ID='1'><Shapes><Shape ID='6'>" +
                                   cells({{"Width", "1"}, {"FillForegnd", "2"}}) +
                                   "<Section N='Geometry'><Row T='Ellipse'/></Section>"
                                   "</Shape></Shapes></Shape>"))
    index_master_shapes(s, m.shapes_by_id);
  EXPECT_EQ(m.shapes_by_id.size(), 2u);
  lookups.masters["M"] = m;
  // A member naming only its master shape takes it from the group's master.
  const std::string xml = "<Shape ID='g' Master='M'><Shapes><Shape ID='k' MasterShape='6'>" +
                          cells({{"Height", "0.5"}}) + "</Shape></Shapes></Shape>";
  const auto shapes = read_shapes(xml);
  // The second argument is the master of the enclosing group. The member has no Master of its own,
  // so MasterShape 6 can only be looked up there; Width 1 then comes from the master and Height
  // 0.5 stays the member's own.
  const auto [cells_in_group, geometry] =
      resolve_visio_cells(shapes[0].children[0], std::string("M"), lookups.masters);
  EXPECT_EQ(cells_in_group.at("Width"), "1");
  EXPECT_EQ(cells_in_group.at("Height"), "0.5");
  EXPECT_EQ(geometry.size(), 1u);
  // Without a group master the shape number 6 has nothing to refer to, so only the member's own
  // cells remain.
  const auto [alone, no_geometry] =
      resolve_visio_cells(shapes[0].children[0], std::nullopt, lookups.masters);
  EXPECT_FALSE(alone.contains("Width"));
  const auto page = convert(xml, lookups);
  ASSERT_EQ(page.shapes.size(), 2u);
  EXPECT_EQ(page.shapes[0].fill, "#00ff00");  // the group: its master's top shape
  EXPECT_EQ(page.shapes[0].width, 288);
  EXPECT_EQ(page.shapes[1].fill, "#ff0000");
  EXPECT_EQ(page.shapes[1].kind, ShapeKind::Ellipse);
  EXPECT_EQ(page.shapes[1].width, 96);
  // Own rows win over the master shape's.
  const auto own = convert(
      "<Shape Master='M' MasterShape='6'><Section N='Geometry'>"
      "<Row T='Ellipse'/><Row T='LineTo'/></Section></Shape>",
      lookups);
  EXPECT_EQ(own.shapes[0].path, " L 0.0,288.0");  // the top shape's Height 3
}

// Having a BeginX cell makes a shape a connector, which goes to the page's edges and not to its
// shapes.
TEST(VisioGeometry, Connectors) {
  const auto page = convert(
      // RelCubBezTo only: M at P(0, 0), four samples and the curve's end, then E.
      "<Shape ID='1'>" +
          cells({{"BeginX", "1"},
                 {"BeginY", "1"},
                 {"EndX", "3"},
                 {"EndY", "1"},
                 {"Width", "1"},
                 {"Height", "1"}}) +
          "<Section N='Geometry'><Row T='RelCubBezTo'><Cell N='X' V='1'/><Cell N='Y' V='0'/>"
          "<Cell N='A' V='0'/><Cell N='B' V='1'/><Cell N='C' V='1'/><Cell N='D' "
          "V='1'/></Row></Section>"
          "</Shape>"
          // No rows, a distinct end: the two points only.
          "<Shape ID='2'>" +
          cells({{"BeginX", "0"}, {"EndX", "1"}, {"EndArrow", "0"}}) +
          "</Shape>"
          // An end within 1 px of the last row: no extra segment.
          "<Shape ID='3'>" +
          cells({{"BeginX", "0"},
                 {"BeginY", "0"},
                 {"EndX", "1.005"},
                 {"EndY", "0"},
                 {"EndArrow", "13"},
                 {"LineColor", "#112233"}}) +
          "<Section N='Geometry'><Row T='MoveTo'/><Row T='LineTo'><Cell N='X' V='1'/></Row>"
          "</Section></Shape>"
          "<Shape ID='4'>" +
          cells({{"BeginX", "0"}, {"EndArrow", " 0 "}}) +
          "</Shape>"
          "<Shape ID='5'>" +
          cells({{"BeginX", "0"}, {"EndArrow", ""}}) + "</Shape>",
      {}, 960);
  ASSERT_EQ(page.edges.size(), 5u);
  ASSERT_TRUE(page.shapes.empty());
  const DiagramEdge& curve = page.edges[0];
  ASSERT_TRUE(curve.path);
  // The box is 1 inch square, so the relative controls (0, 1) and (1, 1) become 96, 768 and 192,
  // 768. The curve stops at 192, 864, short of the End cell at 288, 864, so a straight segment
  // joins them.
  EXPECT_EQ(*curve.path, "M96.0,864.0 C 96.0,768.0 192.0,768.0 192.0,864.0 L 288.0,864.0");
  // The curve is sampled at t = 0.2, 0.4, 0.6 and 0.8. There x is 3t² - 2t³ and y is 3t(1 - t); t
  // = 0.2 gives 0.104 and 0.48 inches from the start. Start and end are stored apart from these
  // points.
  const std::vector<DiagramPoint> samples = {{96 + 0.104 * 96, 864 - 0.48 * 96},
                                             {96 + 0.352 * 96, 864 - 0.72 * 96},
                                             {96 + 0.648 * 96, 864 - 0.72 * 96},
                                             {96 + 0.896 * 96, 864 - 0.48 * 96},
                                             {192, 864}};
  EXPECT_EQ(curve.start, (DiagramPoint{96, 864}));
  EXPECT_EQ(curve.end, (DiagramPoint{288, 864}));
  ASSERT_EQ(curve.points.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The samples come out of floating point arithmetic, so a small tolerance replaces exact
    // equality.
    EXPECT_NEAR(curve.points[i].x, samples[i].x, 1e-9) << i;
    EXPECT_NEAR(curve.points[i].y, samples[i].y, 1e-9) << i;
  }
  EXPECT_TRUE(curve.end_arrow);
  EXPECT_EQ(curve.stroke, "#595959");
  EXPECT_EQ(curve.font_size, 11);

  const DiagramEdge& bare = page.edges[1];
  // Missing BeginY and EndY count as 0, the bottom of the page at 960.
  EXPECT_EQ(bare.start, (DiagramPoint{0, 960}));
  EXPECT_EQ(bare.end, (DiagramPoint{96, 960}));
  EXPECT_TRUE(bare.points.empty());
  EXPECT_FALSE(bare.path);
  EXPECT_FALSE(bare.end_arrow);

  const DiagramEdge& near = page.edges[2];
  // EndX 1.005 is 96.48 px, less than 1 px from the last row at 96, so the edge ends at the row's
  // point.
  EXPECT_EQ(near.end, (DiagramPoint{96, 960}));
  EXPECT_TRUE(near.points.empty());
  EXPECT_TRUE(near.end_arrow);
  EXPECT_EQ(near.stroke, "#112233");
  // The arrow is off for "0", with or without blanks, and for an empty value. A missing EndArrow
  // cell, as on the first connector, leaves it on.
  EXPECT_FALSE(page.edges[3].end_arrow);
  EXPECT_FALSE(page.edges[4].end_arrow);
  EXPECT_EQ(page.edges[3].start, page.edges[3].end);  // a single point: start and end coincide
}

TEST(VisioGeometry, ImagesAndTheirBudget) {
  VisioLookups lookups;
  lookups.images["rId1"] =
      std::make_shared<const std::string>("data:image/png;base64," + std::string(1000, 'A'));
  const std::string image =
      "<Shape Type='Foreign'><Cell N='Width' V='1'/><Cell N='Height' V='1'/>"
      "<ForeignData><Rel r:id='rId1'/></ForeignData><Text>pic</Text>"
      "<Shapes><Shape><Cell N='Width' V='1'/></Shape></Shapes></Shape>";
  // The URI is 22 + 1000 = 1022 characters long. The budget of 2500 falls to 1478 and then to 456,
  // too little for the third use: sharing the string does not make repeated uses free, as each one
  // is written out again in the SVG.
  VisioConverter conv{DiagramPage{}, lookups, 960, 96.0, 2500};
  const auto shapes = read_shapes(image + image + image +
                                  "<Shape Type='Foreign'><ForeignData><Rel r:id='rId2'/>"
                                  "</ForeignData></Shape>");
  visio_shape_geometry(conv, shapes, 0, 0, std::nullopt);
  // A shape drawn as an image does not add its members; one that falls back to a box does. That
  // makes 1 + 1 + 2 + 1 = 5.
  ASSERT_EQ(conv.page.shapes.size(), 5u);  // two images; the third over budget is a box + member
  EXPECT_EQ(conv.page.shapes[0].image, lookups.images["rId1"]);  // shared, not copied
  EXPECT_EQ(conv.page.shapes[1].image, lookups.images["rId1"]);
  EXPECT_EQ(conv.page.shapes[0].fill, "none");
  EXPECT_EQ(conv.page.shapes[0].text, "pic");
  EXPECT_TRUE(conv.page.shapes[1].image);
  EXPECT_FALSE(conv.page.shapes[2].image);
  EXPECT_EQ(conv.page.shapes[2].fill, "#ffffff");
  EXPECT_FALSE(conv.page.shapes[4].image);  // an unknown image: a plain box
  EXPECT_EQ(conv.image_bytes_left, 2500 - 2 * lookups.images["rId1"]->size());
}

// ---- whole packages (fixtures) ---------------------------------------------------------

class VisioPackageTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so missing fixtures show up as
  // skipped tests and not as failures.
  void SetUp() override {
    if (!have_fixtures())
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures build/dev/fixtures";
  }
};

TEST_F(VisioPackageTest, PlanPages) {
  const auto bytes = fixture_bytes("plan.vsdx");
  auto diagrams = read_visio_diagrams(bytes);
  ASSERT_TRUE(diagrams) << diagrams.error().message;
  std::vector<std::string> names;
  for (const auto& d : *diagrams) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"页 1", "页 2", "R&D notes", "Main"}));

  const DiagramPage& p1 = (*diagrams)[0].page;
  // The counts are asserted before anything is indexed, since a short vector would otherwise be
  // read past its end.
  ASSERT_EQ(p1.shapes.size(), 8u);
  ASSERT_EQ(p1.edges.size(), 3u);
  EXPECT_EQ(p1.shapes[0].kind, ShapeKind::Ellipse);
  // The top edge is at 5 - 0.375 + 0.75 = 5.375 inches, so y is 576 - 516 = 60.
  EXPECT_EQ(p1.shapes[0].y, 6 * 96 - (5 - 0.375 + 0.75) * 96);  // PageHeight 6 flips y
  // The later of the two masters with ID 2 (its BaseID written before the ID).
  EXPECT_EQ(p1.shapes[1].kind, ShapeKind::RoundedRect);
  EXPECT_EQ(p1.shapes[1].fill, "#dae8fc");
  EXPECT_EQ(p1.shapes[1].width, 144);
  EXPECT_EQ(p1.shapes[2].fill, "none");
  EXPECT_EQ(p1.shapes[2].stroke, "#ff0000");  // from the style sheet's top cells
  EXPECT_EQ(p1.shapes[2].text, "R&D <no fill>");
  EXPECT_EQ(p1.shapes[3].path, "M0.0,96.0 L 96.0,96.0 L 48.0,0.0 L 0.0,96.0");
  EXPECT_EQ(p1.shapes[4].x, 96);            // the group at PinX 2, LocPinX 1
  EXPECT_EQ(p1.shapes[5].x, 96);            // its member at PinX 0.5, LocPinX 0.5
  EXPECT_EQ(p1.shapes[6].fill, "#ffe6cc");  // its member from the group master's shape
  ASSERT_TRUE(p1.shapes[7].image);
  EXPECT_TRUE(p1.shapes[7].image->starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_TRUE(p1.edges[0].end_arrow);
  EXPECT_FALSE(p1.edges[1].end_arrow);
  EXPECT_TRUE(p1.edges[2].path);

  // No usable PageHeight: the content reaches 3 inches, so the page is 480 px high.
  const DiagramPage& p2 = (*diagrams)[1].page;
  ASSERT_EQ(p2.shapes.size(), 2u);
  // The fallback height is the 3 inches of content plus 2 more, 5 * 96 = 480, which puts the top
  // shape at y 192.
  EXPECT_EQ(p2.shapes[0].y, 480 - 3 * 96);

  // The same bytes now go all the way to SVG and label texts. The label checked last belongs to a
  // group member, so texts are gathered from members too.
  auto pages = parse_visio(bytes);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 4u);
  EXPECT_EQ((*pages)[0].name, "页 1");
  EXPECT_TRUE((*pages)[0].svg.starts_with("<svg"));
  EXPECT_NE((*pages)[0].svg.find("<image"), std::string::npos);
  EXPECT_NE(std::find((*pages)[0].texts.begin(), (*pages)[0].texts.end(), "Member"),
            (*pages)[0].texts.end());
}

TEST_F(VisioPackageTest, ImageLimitsAndBrokenPages) {
  auto images = read_visio_diagrams(fixture_bytes("visio-images.vsdx"));
  ASSERT_TRUE(images);
  const auto& shapes = (*images)[0].page.shapes;
  // A refused image does not remove its shape: all four are on the page, three of them without a
  // picture.
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_TRUE(shapes[0].image);   // exactly 4 MiB
  EXPECT_FALSE(shapes[1].image);  // one byte more
  EXPECT_FALSE(shapes[2].image);  // a target with ":"
  EXPECT_FALSE(shapes[3].image);  // an extension that is no picture
  auto broken = read_visio_diagrams(fixture_bytes("visio-broken.vsdx"));
  ASSERT_TRUE(broken);
  // The damaged page keeps its two readable shapes, and the package as a whole still succeeds.
  EXPECT_EQ((*broken)[0].page.shapes.size(), 2u);
}

TEST_F(VisioPackageTest, Failures) {
  // Messages are compared by their beginning, because the ZIP failure goes on with further detail
  // after the prefix. Kind and title are the same for each of these failures; the message alone
  // tells which part is absent.
  const struct {
    std::string file, message;
  } cases[] = {
      {"visio-nopage.vsdx", "pages.xml 里没有页（文件可能已损坏）"},
      {"visio-norels.vsdx", "容器里缺 visio/pages/_rels/pages.xml.rels"},
      {"visio-lostpage.vsdx", "容器里缺 visio/pages/page1.xml"},
      {"flow.drawio", "ZIP 容器解析失败：ZIP 容器打开失败："},
  };
  for (const auto& c : cases) {
    auto pages = parse_visio(fixture_bytes(c.file));
    ASSERT_FALSE(pages) << c.file;
    EXPECT_EQ(pages.error().kind, ReaderErrorKind::Generic);
    EXPECT_EQ(pages.error().title, "无法解析该设计文件");
    EXPECT_TRUE(pages.error().message.starts_with(c.message)) << pages.error().message;
  }
  const std::string pages_only = "PK";  // too short for a zip
  // Only the failure itself is checked here: two bytes must give an error, not a read beyond the
  // buffer.
  EXPECT_FALSE(parse_visio({reinterpret_cast<const std::uint8_t*>(pages_only.data()), 2}));
}

}  // namespace
}  // namespace kl
