// The presentation converter on small packages written in memory: slide size and order, the
// slide rules as one table of shape trees and the HTML they give, tables, charts, notes, the
// problem summary, the error texts, and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/markup.hpp"
#include "office/docx_zip.hpp"
#include "office/html_check.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tree.hpp"
#include "reader/engine/office/pptx_html.hpp"
#include "reader/engine/office/pptx_tables.hpp"

namespace kl {
namespace {

using testing::stored_zip;
using Parts = std::vector<std::pair<std::string, std::string>>;

// The first three pieces end in a space because adjacent literals are joined directly; without it
// two attributes would run together and the parts would not be well-formed XML.
const std::string kNs =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")";
const std::string kDoc = "d0123456789abcdef";

// Builds a relationships part from pairs of id and target. The Type is the same dummy for each
// entry, so the results expected below rest on Id and Target alone. Targets are pasted unescaped
// and are relative to the part that owns the relationships.
std::string rels(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body = "<Relationships>";
  for (const auto& [id, target] : items)
    body += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"/>";
  return body + "</Relationships>";
}

std::string presentation(const std::string& inside) {
  return "<p:presentation " + kNs + ">" + inside + "</p:presentation>";
}

// Lists n slides with the relationship ids rId1 to rIdn and the numeric ids from 256 up; n = 2
// gives 256 with rId1 and 257 with rId2. A test that wants a slide to resolve must supply the
// matching rId in the presentation's relationships.
std::string id_list(int n) {
  std::string s = "<p:sldIdLst>";
  for (int k = 1; k <= n; ++k)
    s += "<p:sldId id=\"" + std::to_string(255 + k) + "\" r:id=\"rId" + std::to_string(k) + "\"/>";
  return s + "</p:sldIdLst>";
}

// Wraps raw shape markup in a slide whose tree starts with the group's own two property elements,
// so the converter also has to pass over children that are not shapes.
std::string slide(const std::string& shapes) {
  return "<p:sld " + kNs + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + shapes +
         "</p:spTree></p:cSld></p:sld>";
}

// The text is pasted as XML, so callers write entities such as &lt; themselves. The paragraph
// properties go before the run, where marks and levels are read from, and the closing endParaRPr
// has to add no text.
std::string para(const std::string& text, const std::string& ppr = "") {
  return "<a:p>" + ppr + "<a:r><a:rPr lang=\"en\"/><a:t>" + text +
         "</a:t></a:r><a:endParaRPr lang=\"en\"/></a:p>";
}

// An empty ph writes no placeholder element at all, which makes a plain text shape. With empty
// paras the shape still has a text body, only one without paragraphs.
std::string sp(const std::string& paras, const std::string& ph = "") {
  const std::string phx = ph.empty() ? "" : "<p:ph type=\"" + ph + "\"/>";
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:nvPr>" + phx +
         "</p:nvPr></p:nvSpPr><p:txBody><a:bodyPr/>" + paras + "</p:txBody></p:sp>";
}

std::string pic(const std::string& rid) {
  return "<p:pic><p:blipFill><a:blip r:embed=\"" + rid + "\"/></p:blipFill></p:pic>";
}

// The URI gets an arbitrary start and the ending chosen by the caller, for example ".../x/table",
// so the expected results depend on how the URI ends and not on the full standard one.
std::string frame(const std::string& uri_end, const std::string& inside) {
  return "<p:graphicFrame><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/x" +
         uri_end + "\">" + inside + "</a:graphicData></a:graphic></p:graphicFrame>";
}

// Attributes and properties are pasted straight after the tag name and must therefore begin with a
// space. Spans can be put on the cell itself or on its tcPr, as both places are tested. Empty text
// leaves the text body without a paragraph.
std::string cell(const std::string& text, const std::string& attrs = "",
                 const std::string& props = "") {
  return "<a:tc" + attrs + "><a:txBody>" + (text.empty() ? "" : para(text)) + "</a:txBody><a:tcPr" +
         props + "/></a:tc>";
}

// The grid element is left empty, so nothing declares the number of columns and the converter has
// only the cells to go by. The result is already wrapped in its graphic frame.
std::string tbl(const std::vector<std::vector<std::string>>& rows) {
  std::string s = "<a:tbl><a:tblGrid/>";
  for (const auto& r : rows) {
    s += "<a:tr>";
    for (const auto& c : r) s += c;
    s += "</a:tr>";
  }
  return frame("/table", s + "</a:tbl>");
}

// The index is a string so that a test can pass something that is no number, such as "x".
std::string pts(const std::vector<std::pair<std::string, std::string>>& points) {
  std::string s;
  for (const auto& [idx, v] : points) s += "<c:pt idx=\"" + idx + "\"><c:v>" + v + "</c:v></c:pt>";
  return s;
}

// Writes categories into a string cache and values into a number cache. An empty argument leaves
// its cache in place without points, and an empty name still writes a name point with empty text.
std::string ser(const std::string& name, const std::string& cats, const std::string& vals) {
  return "<c:ser><c:tx><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>" + name +
         "</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:strCache>" + cats +
         "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache>" + vals +
         "</c:numCache></c:numRef></c:val></c:ser>";
}

std::string chart_part(const std::string& plot) {
  return "<c:chartSpace " + kNs + "><c:chart><c:plotArea><c:layout/>" + plot +
         "<c:valAx/></c:plotArea></c:chart></c:chartSpace>";
}

// One slide with the given shapes, relationships and extra parts.
Bytes deck(const std::string& shapes,
           const std::vector<std::pair<std::string, std::string>>& r = {}, Parts extra = {}) {
  // The given relationships belong to slide 1, so their targets start from ppt/slides;
  // "../media/b.EMF" means ppt/media/b.EMF. Extra parts are appended as they are, and one that a
  // relationship names but the caller does not add is how a test makes a missing part.
  Parts parts{{"ppt/presentation.xml", presentation(id_list(1))},
              {"ppt/_rels/presentation.xml.rels", rels({{"rId1", "slides/slide1.xml"}})},
              {"ppt/slides/slide1.xml", slide(shapes)},
              {"ppt/slides/_rels/slide1.xml.rels", rels(r)}};
  for (auto& p : extra) parts.push_back(std::move(p));
  return stored_zip(parts);
}

// The number serves as index, page and visible label alike. The problem summary is not part of it:
// a test that expects one inserts it before the first "<span", which is the slide number.
std::string section(int n, const std::string& inside) {
  const std::string s = std::to_string(n);
  return "<section class=\"tl-page tl-ppt-slide\" data-idx=\"" + s + "\" data-page=\"" + s +
         "\"><span class=\"tl-ppt-no\">" + s + "</span>" + inside + "</section>";
}

// The mark includes its trailing space, as in "1. ". An empty mark leaves out the whole span
// rather than writing an empty one.
std::string P(int lvl, const std::string& mark, const std::string& text) {
  return "<p class=\"tl-ppt-p\" data-lvl=\"" + std::to_string(lvl) + "\">" +
         (mark.empty() ? "" : "<span class=\"tl-ppt-mark\">" + mark + "</span>") + text + "</p>";
}

// Takes the counted problems without the closing bracket text, which is the same for each summary.
// Several problems are passed as one string, already joined by "；".
std::string summary(const std::string& text) {
  return "<p class=\"tl-doc-note tl-ppt-note-top\">" + text +
         "（只读预览，完整内容请用原软件查看）</p>";
}

// Checks the names used in the markup against the pptx vocabulary. A failed ASSERT_TRUE leaves
// this helper only, so the calling loop still runs its remaining cases.
void expect_clean(const std::string& html, const std::string& what) {
  auto names = testing::scan_office_html(html);
  ASSERT_TRUE(names) << what << ": " << names.error();
  EXPECT_EQ(testing::names_outside(*names, testing::pptx_vocabulary()), "") << what;
}

const std::string kAuto = "<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>";
// The same numbering one level deeper. Mixed with kAuto in one shape it shows that a change of
// level does not restart the count.
const std::string kAuto1 = "<a:pPr lvl=\"1\"><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>";
// Refers to the relationship rC, so a test that wants the chart found has to pass rC to deck
// together with the chart part.
const std::string kChart =
    "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rC\"/>";
const std::string kChartHead =
    "<div class=\"tl-ppt-chart\"><table class=\"tl-ppt-chart-tbl\"><thead><tr><th>系列</th>"
    "<th>分类</th><th>数值</th></tr></thead><tbody>";
const std::string kChartTail =
    "</tbody></table><p class=\"tl-doc-note\">图表以数据表呈现（只读，不还原图形）</p></div>";

std::string row3(const std::string& a, const std::string& b, const std::string& c) {
  return "<tr><td>" + a + "</td><td>" + b + "</td><td>" + c + "</td></tr>";
}

TEST(PptxHtml, SlideSize) {
  struct Case {
    std::string size;
    double width, height;
    bool known;
  };
  // Sizes are in EMU at 12700 to the point: 12192000 / 12700 = 960, 9144000 / 12700 = 720 and
  // 6858000 / 12700 = 540. A missing, zero, negative, infinite or non-numeric width gives the
  // default 960 by 540 and sizeKnown false, even when the height is good. 1e-320 is positive but
  // below the smallest normal double, and counts as unknown too.
  const Case cases[] = {
      {"<p:sldSz cx=\"12192000\" cy=\"6858000\"/>", 960, 540, true},
      {"<p:sldSz cx=\"9144000\" cy=\"6858000\" type=\"screen4x3\"/>", 720, 540, true},
      {"", 960, 540, false},
      {"<p:sldSz cx=\"0\" cy=\"6858000\"/>", 960, 540, false},
      {"<p:sldSz cx=\"-5\" cy=\"6858000\"/>", 960, 540, false},
      {"<p:sldSz cx=\"inf\" cy=\"6858000\"/>", 960, 540, false},
      {"<p:sldSz cx=\"wide\" cy=\"6858000\"/>", 960, 540, false},
      {"<p:sldSz cy=\"6858000\"/>", 960, 540, false},
      {"<p:sldSz cx=\"1e-320\" cy=\"6858000\"/>", 960, 540, false},
  };
  for (const auto& c : cases) {
    auto r = render_pptx(
        stored_zip({{"ppt/presentation.xml", presentation(id_list(1) + c.size)},
                    {"ppt/_rels/presentation.xml.rels", rels({{"rId1", "slides/slide1.xml"}})},
                    {"ppt/slides/slide1.xml", slide(sp(para("x")))}}),
        kDoc);
    ASSERT_TRUE(r) << c.size << r.error().message;
    EXPECT_DOUBLE_EQ(r->width, c.width) << c.size;
    EXPECT_DOUBLE_EQ(r->height, c.height) << c.size;
    EXPECT_EQ(r->sizeKnown, c.known) << c.size;
    EXPECT_EQ(r->marginTop + r->marginRight + r->marginBottom + r->marginLeft, 0.0);
  }
}

TEST(PptxHtml, SlideOrder) {
  // Without a list: the slide parts by number; slideA, slide parts elsewhere and folders are
  // not slides.
  Parts parts{{"ppt/presentation.xml", presentation("")}};
  // The parts are stored out of order on purpose. "+3" is read as the number 3, while "A" is no
  // number and 4294967296, which is 2 to the power of 32, is one too large for 32 bits; neither of
  // the last two becomes a slide.
  for (const char* n : {"10", "2", "A", "1", "+3", "4294967296"})
    parts.emplace_back(std::string("ppt/slides/slide") + n + ".xml",
                       slide(sp(para(std::string("part ") + n))));
  // A name ending in a slash is a folder entry, and the capital S of the next part keeps it from
  // matching the slide name; neither may appear in the result.
  parts.emplace_back("ppt/slides/slide5.xml/", "");
  parts.emplace_back("ppt/slides/Slide6.xml", slide(sp(para("upper"))));
  auto r = render_pptx(stored_zip(parts), kDoc);
  ASSERT_TRUE(r) << r.error().message;
  std::string want;
  int n = 0;
  // Sections are numbered by position, not by part number: part 10 becomes section 4. A comparison
  // of names as text would put 10 before 2.
  for (const char* part : {"1", "2", "+3", "10"})
    want += section(++n, std::string("<h2 class=\"tl-ppt-title\">part ") + part + "</h2>");
  EXPECT_EQ(r->html, want);

  // A list of three whose second part is missing: sections 1 and 3, the summary in 1.
  r = render_pptx(
      stored_zip({{"ppt/presentation.xml", presentation(id_list(3))},
                  {"ppt/_rels/presentation.xml.rels", rels({{"rId1", "slides/slide1.xml"},
                                                            {"rId2", "slides/slide2.xml"},
                                                            {"rId3", "slides/slide3.xml"}})},
                  {"ppt/slides/slide3.xml", slide(sp(para("three")))},
                  {"ppt/slides/slide1.xml", slide(sp(para("one")))}}),
      kDoc);
  // The archive holds slide 3 before slide 1, yet the list decides the order. The missing second
  // slide still uses up its number, which is why the last section is 3.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->html,
            "<section class=\"tl-page tl-ppt-slide\" data-idx=\"1\" data-page=\"1\">" +
                summary("1 页解析失败") +
                "<span class=\"tl-ppt-no\">1</span><h2 class=\"tl-ppt-title\">one</h2></section>" +
                section(3, "<h2 class=\"tl-ppt-title\">three</h2>"));

  // The first slide failing puts the summary at the very start.
  r = render_pptx(
      stored_zip({{"ppt/presentation.xml", presentation(id_list(2))},
                  {"ppt/_rels/presentation.xml.rels",
                   rels({{"rId1", "slides/slide1.xml"}, {"rId2", "slides/slide2.xml"}})},
                  {"ppt/slides/slide1.xml", "<p:sld><p:cSld/></p:sld>"},
                  {"ppt/slides/slide2.xml", slide(sp(para("two")))}}),
      kDoc);
  ASSERT_TRUE(r) << r.error().message;
  // Slide 1 is well-formed XML but has no shape tree, and that counts as a failed page too. With
  // no section 1 to hold it, the summary comes before section 2.
  EXPECT_EQ(r->html, summary("1 页解析失败") + section(2, "<h2 class=\"tl-ppt-title\">two</h2>"));
}

TEST(PptxHtml, SlidesAsDocumented) {
  // The relationship target is written as "a%20b.png" while the part name here has a real space,
  // so the picture is only found if the target is percent-decoded before it is resolved.
  const std::string img = xml_escape(tl_resource_url(kDoc, "ppt/media/a b.png"));
  struct Case {
    const char* what;
    std::string shapes;
    std::string html;  // the section of slide 1, without its number
  };
  // A title placeholder gives the heading wherever it stands, and without one the first shape with
  // text does. Levels are read as numbers from 0 to 255: "+2" gives 2, while "-1" and "256" fall
  // back to 0. In the numbering case the blank paragraph uses up no number, so "c" is 3 and not 4,
  // and the next shape starts again at 1.
  const Case cases[] = {
      {"title placeholder, marks, levels",
       sp(para("Body first")) + sp(para("The &lt;title&gt; &amp; co"), "title") +
           sp(para("plain") + para("none", "<a:pPr><a:buNone/></a:pPr>") +
              para("arrow", "<a:pPr lvl=\"1\"><a:buChar char=\"&#x2192;\"/></a:pPr>") +
              para("nochar", "<a:pPr lvl=\"+2\"><a:buChar/></a:pPr>") +
              para("badlvl", "<a:pPr lvl=\"-1\"/>") + para("biglvl", "<a:pPr lvl=\"256\"/>")),
       "<h2 class=\"tl-ppt-title\">The &lt;title&gt; &amp; co</h2>" + P(0, "• ", "Body first") +
           P(0, "• ", "plain") + P(0, "", "none") + P(1, "→ ", "arrow") + P(2, "• ", "nochar") +
           P(0, "• ", "badlvl") + P(0, "• ", "biglvl")},
      {"numbers per shape, whatever the levels",
       sp(para("T"), "ctrTitle") +
           sp(para("a", kAuto) + para("b", kAuto1) + para("   ", kAuto) + para("c", kAuto)) +
           sp(para("d", kAuto)),
       "<h2 class=\"tl-ppt-title\">T</h2>" + P(0, "1. ", "a") + P(1, "2. ", "b") +
           P(0, "3. ", "c") + P(0, "1. ", "d")},
      {"title by the first text shape; empty body", sp("") + sp(para(" Only ") + para("text")),
       "<h2 class=\"tl-ppt-title\">Only text</h2>"},
      {"a placeholder without text gives no heading and is left out",
       sp("", "title") + sp(para("body")), P(0, "• ", "body")},
      {"line breaks and tabs",
       sp(para("T"), "title") +
           sp("<a:p><a:r><a:t>a &amp; b</a:t></a:r><a:br/><a:r><a:t>c</a:t></a:r><a:tab/>"
              "<a:r><a:t>d</a:t></a:r><a:pPr><a:r><a:t>hidden</a:t></a:r></a:pPr></a:p>"),
       "<h2 class=\"tl-ppt-title\">T</h2>" + P(0, "• ", "a &amp; b<br>c\td")},
      {"groups in place, in their order",
       sp(para("T"), "title") + sp(para("one")) + "<p:grpSp><p:grpSpPr/>" + sp(para("two")) +
           "<p:grpSp>" + sp(para("three")) + "</p:grpSp>" + sp(para("four")) +
           "<p:extLst/></p:grpSp>" + sp(para("five")) + "<p:cxnSp/>",
       "<h2 class=\"tl-ppt-title\">T</h2>" + P(0, "• ", "one") + P(0, "• ", "two") +
           P(0, "• ", "three") + P(0, "• ", "four") + P(0, "• ", "five")},
      {"pictures", sp(para("T"), "title") + pic("rP") + pic("rE") + pic("rX") + "<p:pic/>",
       "<h2 class=\"tl-ppt-title\">T</h2><img class=\"tl-ppt-img\" src=\"" + img + "\" alt=\"\">"},
  };
  for (const auto& c : cases) {
    // The same two relationships serve each case. rX is deliberately left out of them, so that
    // picture has nothing to resolve to.
    auto r =
        render_pptx(deck(c.shapes, {{"rP", "../media/a%20b.png"}, {"rE", "../media/b.EMF"}}), kDoc);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    std::string want = section(1, c.html);
    if (std::string(c.what) == "pictures") {
      want = section(1, c.html);
      // Of the four pictures one is shown and two are counted, so one of the remaining three is
      // passed over without a report. The first "<span" is the slide number, and inserting there
      // puts the summary between the section tag and the number.
      want.insert(want.find("<span"), summary("2 张图片未转换（EMF 等格式不支持）"));
    }
    EXPECT_EQ(r->html, want) << c.what;
    expect_clean(r->html, c.what);
  }
}

TEST(PptxHtml, Tables) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    std::string html;
  };
  // A cell's row span is the larger of its own rowSpan and one plus the merged cells below it: a
  // restart with two continuations gives 3, and a rowSpan of 4 with one continuation stays 4.
  // Spans of 1 are not written, which is also what "0" and "x" become. In the last case the first
  // cell covers both merged cells of row two, so "after" gets no span; the column count is 2^64 -
  // 1, so work per covered column would never end.
  const Case cases[] = {
      {"2 x 2, escaped",
       {{cell("a&lt;1"), cell("b1")}, {cell("a2"), cell("b&amp;2")}},
       "<tr><td>a&lt;1</td><td>b1</td></tr><tr><td>a2</td><td>b&amp;2</td></tr>"},
      {"gridSpan 2 and hMerge",
       {{cell("wide", " gridSpan=\"2\""), cell("", " hMerge=\"1\""), cell("c")},
        {cell("x"), cell("y"), cell("z")}},
       "<tr><td colspan=\"2\">wide</td><td>c</td></tr><tr><td>x</td><td>y</td><td>z</td></tr>"},
      {"rowSpan 3 over two vMerge",
       {{cell("tall", " rowSpan=\"3\""), cell("b1")},
        {cell("", " vMerge=\"1\""), cell("b2")},
        {cell("", " vMerge=\"1\""), cell("b3")}},
       "<tr><td rowspan=\"3\">tall</td><td>b1</td></tr><tr><td>b2</td></tr><tr><td>b3</td></tr>"},
      {"vMerge restart and two continuations spans three rows",
       {{cell("top", "", " vMerge=\"restart\""), cell("r1")},
        {cell("", "", " vMerge=\"1\""), cell("r2")},
        {cell("", "", " vMerge=\"true\""), cell("r3")}},
       "<tr><td rowspan=\"3\">top</td><td>r1</td></tr><tr><td>r2</td></tr><tr><td>r3</td></tr>"},
      {"an explicit rowSpan larger than the continuations stays",
       {{cell("t", " rowSpan=\"4\""), cell("r1")}, {cell("", " vMerge=\"1\""), cell("r2")}},
       "<tr><td rowspan=\"4\">t</td><td>r1</td></tr><tr><td>r2</td></tr>"},
      {"spans from the properties; 0 and junk are 1; colSpan before gridSpan",
       {{cell("p", "", " gridSpan=\"+2\" rowSpan=\"2\""), cell("q", " colSpan=\"0\""),
         cell("r", " colSpan=\"3\" gridSpan=\"2\""), cell("s", " gridSpan=\"x\"")}},
       "<tr><td colspan=\"2\" rowspan=\"2\">p</td><td>q</td><td colspan=\"3\">r</td><td>s</td>"
       "</tr>"},
      {"paragraphs joined, blank ones dropped",
       {{"<a:tc><a:txBody>" + para("one") + para(" ") + "<a:p/>" + para("two") +
         "</a:txBody></a:tc>"}},
       "<tr><td>one<br>two</td></tr>"},
      {"a row merged away stays as an empty row",
       {{cell("a", " rowSpan=\"2\"")}, {cell("", " vMerge=\"1\"")}},
       "<tr><td rowspan=\"2\">a</td></tr><tr></tr>"},
      {"a span of billions of columns",
       {{cell("huge", " gridSpan=\"18446744073709551615\""), cell("after")},
        {cell("", " vMerge=\"1\""), cell("", " vMerge=\"1\"")}},
       "<tr><td colspan=\"18446744073709551615\" rowspan=\"2\">huge</td><td>after</td></tr>"
       "<tr></tr>"},
  };
  // The title shape in front takes the heading, so the table follows as the only other content of
  // the section.
  for (const auto& c : cases) {
    auto r = render_pptx(deck(sp(para("T"), "title") + tbl(c.rows)), kDoc);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->html, section(1, "<h2 class=\"tl-ppt-title\">T</h2><table class=\"tl-ppt-tbl\">" +
                                      c.html + "</table>"))
        << c.what;
  }
  // A table without rows, and a frame without its table, give nothing.
  auto r = render_pptx(deck(sp(para("T"), "title") + tbl({}) + frame("/table", "")), kDoc);
  // Neither shape leaves an empty table element, and neither is reported as a problem, since no
  // summary is expected.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->html, section(1, "<h2 class=\"tl-ppt-title\">T</h2>"));
}

TEST(PptxHtml, Charts) {
  struct Case {
    const char* what;
    std::string plot;
    std::string rows;  // empty: the chart is not parsed
  };
  // Points are sorted by idx and then paired by position, not by matching idx. In the second case
  // "x" reads as 0, so a and b both have index 0 and keep their order; b is paired with the value
  // at index 1, and c gets an empty value because only two values exist. A series without
  // categories takes its row count from the values. Numbers are trimmed but not reformatted, so
  // 2.50 keeps its zero.
  const Case cases[] = {
      {"points ordered by idx, numbers as written",
       "<c:barChart>" +
           ser("S&amp;1", pts({{"2", "Q3"}, {"0", "Q1"}, {"1", "Q2"}}),
               pts({{"1", "2.50"}, {"2", " 1e3 "}, {"0", "10"}})) +
           "</c:barChart>",
       row3("S&amp;1", "Q1", "10") + row3("S&amp;1", "Q2", "2.50") + row3("S&amp;1", "Q3", "1e3")},
      {"more categories than values; equal idx keep their order",
       "<c:lineChart>" +
           ser("L", pts({{"0", "a"}, {"x", "b"}, {"2", "c"}}), pts({{"0", "1"}, {"1", "2"}})) +
           "</c:lineChart><c:pie3DChart>" + ser("", "", pts({{"0", "9"}})) + "</c:pie3DChart>",
       row3("L", "a", "1") + row3("L", "b", "2") + row3("L", "c", "") + row3("", "", "9")},
      {"only a kind outside the list",
       "<c:surface3DChart>" + ser("S", pts({{"0", "a"}}), "") + "</c:surface3DChart>", ""},
      {"a known kind without series", "<c:barChart><c:barDir/></c:barChart>", ""},
  };
  for (const auto& c : cases) {
    auto r = render_pptx(
        deck(sp(para("T"), "title") + frame("/chart", kChart), {{"rC", "../charts/chart1.xml"}},
             {{"ppt/charts/chart1.xml", chart_part(c.plot)}}),
        kDoc);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    // An empty rows field means that no chart block is written at all; the chart then shows only
    // in the summary added below.
    std::string want = section(1, "<h2 class=\"tl-ppt-title\">T</h2>" +
                                      (c.rows.empty() ? "" : kChartHead + c.rows + kChartTail));
    if (c.rows.empty()) want.insert(want.find("<span"), summary("1 个图表未解析"));
    EXPECT_EQ(r->html, want) << c.what;
    expect_clean(r->html, c.what);
  }
  // A chart frame whose part is missing, malformed or outside the charts folder, and frames
  // without a chart reference, count as unparsed; OLE frames as skipped; others as nothing.
  auto r =
      render_pptx(deck(sp(para("T"), "title") + frame("/chart", kChart) + frame("/chart", "") +
                           frame("/chart", "<c:chart/>") + frame("/ole", "") +
                           frame("/oleObject", "") + frame("/diagram", "") + "<p:graphicFrame/>",
                       {{"rC", "../charts/chart1.xml"}}),
                  kDoc);
  ASSERT_TRUE(r) << r.error().message;
  // The three unparsed charts are the one with the missing part, the empty frame and the chart
  // element without an id. The "/ole" and "/oleObject" frames make the two embedded objects. The
  // diagram and the frame without graphic data add to neither count.
  EXPECT_EQ(r->html, "<section class=\"tl-page tl-ppt-slide\" data-idx=\"1\" data-page=\"1\">" +
                         summary("3 个图表未解析；2 个嵌入对象未展开") +
                         "<span class=\"tl-ppt-no\">1</span><h2 class=\"tl-ppt-title\">T</h2>"
                         "</section>");
}

TEST(PptxHtml, NotesBeforeTheSlideEnd) {
  // The slide number placeholder and the body without text come first and must both be passed over
  // before the body with the notes is used. The numbered paragraph shows that notes carry no
  // marks, and the blank one that empty paragraphs are dropped.
  const std::string notes =
      "<p:notes " + kNs + "><p:cSld><p:spTree>" + sp(para("7"), "sldNum") + sp("", "body") +
      sp(para("one &lt;b&gt;") + para(" ") + para("two &amp;", kAuto) +
             "<a:p><a:r><a:t>x</a:t></a:r><a:br/><a:r><a:t>y</a:t></a:r></a:p>",
         "body") +
      "</p:spTree></p:cSld></p:notes>";
  auto r = render_pptx(
      deck(sp(para("T"), "title") + sp(para("body")), {{"rN", "../notesSlides/notesSlide1.xml"}},
           {{"ppt/notesSlides/notesSlide1.xml", notes}}),
      kDoc);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->html, section(1, "<h2 class=\"tl-ppt-title\">T</h2>" + P(0, "• ", "body") +
                                    "<details class=\"tl-ppt-notes\"><summary>备注</summary>"
                                    "<p class=\"tl-ppt-p\">one &lt;b&gt;</p>"
                                    "<p class=\"tl-ppt-p\">two &amp;</p>"
                                    "<p class=\"tl-ppt-p\">x<br>y</p></details>"));
  // A malformed or missing notes part shows no notes and reports nothing.
  for (const std::string& part : {std::string("<p:notes><a:t>&bogus;</a:t>"), std::string()}) {
    // An empty string stands for the missing part: the relationship rN stays, but nothing is
    // stored under its target. The other round stores a part with an undefined entity and unclosed
    // tags.
    Parts extra;
    if (!part.empty()) extra.emplace_back("ppt/notesSlides/notesSlide1.xml", part);
    r = render_pptx(deck(sp(para("T"), "title"), {{"rN", "../notesSlides/notesSlide1.xml"}}, extra),
                    kDoc);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->html, section(1, "<h2 class=\"tl-ppt-title\">T</h2>"));
  }
}

TEST(PptxHtml, ErrorTexts) {
  // These bytes do not form a ZIP archive, so the container itself fails to open and no part is
  // looked for.
  const std::string text = "plain text, no zip";
  auto r = render_pptx(Bytes(text.begin(), text.end()), kDoc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("ZIP 容器打开失败：")) << r.error().message;

  struct Case {
    const char* what;
    Parts parts;
    std::string message;  // a prefix
  };
  // The cut falls just before the first "r:id", which leaves the text ending inside the sldId
  // start tag, after its numeric id. The namespace declarations in front contain no such text, so
  // the search cannot stop earlier.
  const std::string cut = presentation(id_list(1));
  const Case cases[] = {
      {"no presentation",
       {{"ppt/slides/slide1.xml", slide(sp(para("x")))}},
       "pptx 缺少 ppt/presentation.xml（不是有效的 PowerPoint 文件）"},
      {"presentation cut inside a tag",
       {{"ppt/presentation.xml", cut.substr(0, cut.find("r:id"))}},
       "XML 解析失败："},
      {"no slides",
       {{"ppt/presentation.xml", presentation("<p:sldIdLst/>")}},
       "pptx 没有可显示的正文内容"},
      {"an unresolved list and no parts",
       {{"ppt/presentation.xml", presentation(id_list(2))}},
       "pptx 没有可显示的正文内容"},
  };
  for (const auto& c : cases) {
    r = render_pptx(stored_zip(c.parts), kDoc);
    ASSERT_FALSE(r) << c.what;
    // Only the start is compared, because the XML error text is given here up to its colon. For
    // the other cases the complete expected text is listed.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.what << ": " << r.error().message;
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
    // Nothing to show is said as such, not as a file that cannot be opened.
    EXPECT_EQ(r.error().title, std::string(c.message).starts_with("pptx 没有可显示的正文内容")
                                   ? "没有可显示的内容"
                                   : "无法打开该文件");
  }

  // Every slide failing still gives the summary alone.
  r = render_pptx(
      stored_zip({{"ppt/presentation.xml", presentation(id_list(2))},
                  {"ppt/_rels/presentation.xml.rels",
                   rels({{"rId1", "slides/slide1.xml"}, {"rId2", "slides/slide2.xml"}})},
                  {"ppt/slides/slide2.xml", "<p:sld><a:t>&bogus;</a:t>"}}),
      kDoc);
  ASSERT_TRUE(r) << r.error().message;
  // Slide 1 has no part and slide 2 has an undefined entity, which makes two failures. Both ids
  // resolve through the relationships, unlike in the last table case, so the list counts as having
  // slides and the call succeeds with the summary as its only output.
  EXPECT_EQ(r->html, summary("2 页解析失败"));
}

TEST(PptxHtml, DeepGroupsFailOneSlide) {
  std::string deep;
  // The groups are never closed, but at 100000 levels the slide is refused either way. What
  // matters is that the refusal costs this one slide and that the second is still converted.
  for (int k = 0; k < 100000; ++k) deep += "<p:grpSp>";
  auto r = render_pptx(
      stored_zip({{"ppt/presentation.xml", presentation(id_list(2))},
                  {"ppt/_rels/presentation.xml.rels",
                   rels({{"rId1", "slides/slide1.xml"}, {"rId2", "slides/slide2.xml"}})},
                  {"ppt/slides/slide1.xml", slide(deep)},
                  {"ppt/slides/slide2.xml", slide(sp(para("fine")))}}),
      kDoc);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->html, summary("1 页解析失败") + section(2, "<h2 class=\"tl-ppt-title\">fine</h2>"));

  // Groups as deep as the parser allows are collected without recursion.
  std::string nested;
  // These 4000 groups are closed properly and lie within the allowed depth, so the text at the
  // bottom must come out as an ordinary paragraph. A walk that called itself once per level would
  // use 4000 stack frames here.
  for (int k = 0; k < 4000; ++k) nested += "<p:grpSp>";
  nested += sp(para("bottom"));
  for (int k = 0; k < 4000; ++k) nested += "</p:grpSp>";
  r = render_pptx(deck(sp(para("T"), "title") + nested), kDoc);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->html, section(1, "<h2 class=\"tl-ppt-title\">T</h2>" + P(0, "• ", "bottom")));
}

TEST(PptxHtml, StopsAtTheBudget) {
  // Many slides, a long table, many chart points, many paragraphs: each stops at the budget
  // with the note inside the last section, and the markup stays well formed.
  std::string many_points;
  // The idx and the value of a point are the same number, so a cut table can be checked by the
  // values of its first rows.
  for (int k = 0; k < 20000; ++k)
    many_points +=
        "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + std::to_string(k) + "</c:v></c:pt>";
  std::vector<std::vector<std::string>> rows(3000, {cell("cell text"), cell("more")});
  std::string paras;
  for (int k = 0; k < 3000; ++k) paras += para("paragraph " + std::to_string(k));
  Parts slides{{"ppt/presentation.xml", presentation("")}};
  // The presentation has no slide list, so the 500 slides are found by their part numbers.
  for (int k = 1; k <= 500; ++k)
    slides.emplace_back("ppt/slides/slide" + std::to_string(k) + ".xml", slide(sp(para("s"))));
  struct Case {
    const char* what;
    Bytes zip;
  };
  // The order matters: the chart entry is used again below as cases[2]. The last case is one
  // paragraph of 200000 characters, ten times the budget, so the limit also has to hold within a
  // single text and not just between blocks.
  const Case cases[] = {
      {"slides", stored_zip(slides)},
      {"table", deck(sp(para("T"), "title") + tbl(rows))},
      {"chart", deck(sp(para("T"), "title") + frame("/chart", kChart), {{"rC", "../charts/c.xml"}},
                     {{"ppt/charts/c.xml",
                       chart_part("<c:barChart>" + ser("S", "", many_points) + "</c:barChart>")}})},
      {"paragraphs", deck(sp(para("T"), "title") + sp(paras))},
      {"one text", deck(sp(para("T"), "title") + sp(para(std::string(200000, 'x'))))},
  };
  constexpr std::size_t kBudget = 20000;
  for (const auto& c : cases) {
    auto r = render_pptx(c.zip, kDoc, kBudget);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_TRUE(r->truncated) << c.what;
    // The budget may be passed a little, as the note and the closing tags are still written after
    // the cut. The margin of 1000 bytes leaves room for them.
    EXPECT_LT(r->html.size(), kBudget + 1000) << c.what;
    EXPECT_TRUE(r->html.ends_with(std::string(kOfficeTruncatedNoteHtml) + "</section>")) << c.what;
    expect_clean(r->html, c.what);
    // Without a budget argument the same input must come out whole, which shows that the cut above
    // was caused by the budget and not by the content.
    auto full = render_pptx(c.zip, kDoc);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->truncated) << c.what;
  }
  // A part whose tree would pass four times the budget is read only that far.
  auto r = render_pptx(cases[2].zip, kDoc, 8000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  // The HTML stays below the budget itself, without the margin allowed above: reading stopped
  // first, so fewer rows were there to write.
  EXPECT_LT(r->html.size(), 8000u);
  EXPECT_NE(r->html.find("<tr><td>S</td><td></td><td>0</td></tr><tr><td>S</td><td></td><td>1</td>"),
            std::string::npos)
      << r->html;
  EXPECT_TRUE(r->html.ends_with(std::string(kOfficeTruncatedNoteHtml) + "</section>"));
  // A chart part of several megabytes is inflated only as far as that bound needs.
  std::string more_points;
  // Repeats the same 20000 points five times. With a five-digit index a point takes 41 bytes, so
  // 100000 of them come to about 4 MB, above the 3 MiB required below.
  for (int k = 0; k < 5; ++k) more_points += many_points;
  const std::string big = chart_part("<c:barChart>" + ser("S", "", more_points) + "</c:barChart>");
  ASSERT_GT(big.size(), 3u << 20);
  const Bytes big_deck = deck(sp(para("T"), "title") + frame("/chart", kChart),
                              {{"rC", "../charts/c.xml"}}, {{"ppt/charts/c.xml", big}});
  // The counter is a running total that earlier conversions have already raised, so only the
  // difference across the one call says anything about it.
  const std::uint64_t before = XmlPartStream::bytes_read_total();
  auto cut = render_pptx(big_deck, kDoc, 8000);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_NE(cut->html.find("<tr><td>S</td><td></td><td>0</td></tr>"), std::string::npos);
  const std::uint64_t read = XmlPartStream::bytes_read_total() - before;
  // A difference above zero shows that the part went through the counted stream at all; otherwise
  // the upper bound would hold without proving anything. That bound of 2 MiB is less than the
  // part's size, so reading it whole would fail.
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, 2u << 20);
}

// What the slide converter writes for a chart part read as events, against the table of the
// part's tree bounded the same way: the same HTML, the same cut, the same refusals.
struct ChartOut {
  // The return value of the renderer; false when it refused the part, and also when the tree could
  // not be built.
  bool rendered;
  std::string html;
  bool cut;
};

// The reference result: builds the bounded tree and renders from it. The HTML limit of 1 MiB is
// set apart from the tree bound under test. A tree cut short is still rendered, with its cut flag
// handed on first; a part that cannot be parsed gives no HTML and no cut.
ChartOut chart_from_tree(const std::string& part, std::size_t limit) {
  PptxHtmlOut out;
  out.limit = 1 << 20;
  auto tree = parse_xml_tree_bounded(part, limit);
  if (!tree) return {false, "", false};
  out.cut = tree->cut;
  const bool ok = render_pptx_chart(tree->root, out);
  return {ok, out.html, out.cut};
}

ChartOut chart_from_events(const std::string& part, std::size_t limit) {
  PptxHtmlOut out;
  out.limit = 1 << 20;
  // Text already in the output must survive the call, including one that refuses the part after
  // some rows were written. The six characters of "before" are taken off again below, so the
  // result compares directly with the tree's.
  out.html = "before";
  const bool ok = render_pptx_chart_part(part, limit, out);
  EXPECT_TRUE(out.html.starts_with("before")) << part;
  return {ok, out.html.substr(6), out.cut};
}

TEST(PptxHtml, ChartEventsGiveTheTreesTable) {
  // The number cache comes first here and the string cache second, with different texts at the
  // same index, so the table shows which one was chosen.
  const std::string cat_num_then_str =
      "<c:cat><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>7</c:v></c:pt></c:numCache></c:numRef>"
      "<c:strRef><c:strCache><c:pt idx=\"0\"><c:v>seven</c:v></c:pt></c:strCache></c:strRef>"
      "</c:cat>";
  // No expected HTML is written down: the tree version supplies it for each part. Besides ordinary
  // charts the inputs hold nested, repeated, unclosed and malformed elements, since a reader of
  // events has to track by itself the nesting that a tree gives for free. The last input is an
  // empty part.
  const std::string parts[] = {
      chart_part("<c:barChart>" +
                 ser("S&amp;1", pts({{"2", "Q3"}, {"0", "Q1"}, {"1", "Q2"}}),
                     pts({{"1", "2.50"}, {"2", " 1e3 "}, {"0", "10"}})) +
                 "</c:barChart>"),
      chart_part(
          "<c:lineChart>" +
          ser("L", pts({{"0", "a"}, {"x", "b"}, {"2", "c"}}), pts({{"0", "1"}, {"1", "2"}})) +
          "</c:lineChart><c:pie3DChart>" + ser("", "", pts({{"0", "9"}})) +
          "</c:pie3DChart><c:surface3DChart>" + ser("no", "", pts({{"0", "1"}})) +
          "</c:surface3DChart>"),
      // Strings win over numbers whichever comes first; the first cache of each kind only.
      chart_part("<c:barChart><c:ser><c:tx><c:strRef><c:strCache><c:pt idx=\"0\"><c:v> N "
                 "</c:v><c:v>second</c:v></c:pt><c:pt><c:v>other</c:v></c:pt></c:strCache>"
                 "</c:strRef></c:tx>" +
                 cat_num_then_str +
                 "<c:val><c:numCache><c:pt idx=\"1\"><c:v>1</c:v></c:pt></c:numCache>"
                 "<c:numCache><c:pt idx=\"0\"><c:v>0</c:v></c:pt></c:numCache></c:val>"
                 "<c:val><c:numCache><c:pt><c:v>later</c:v></c:pt></c:numCache></c:val>"
                 "</c:ser><c:ser/></c:barChart>"),
      // Text split by CDATA, comments and child elements; entities; bytes that are not UTF-8;
      // the last of two unprefixed idx; a prefixed idx is not one.
      chart_part("<c:areaChart><c:ser><c:val><c:numCache>"
                 "<c:pt idx=\"3\" idx=\"0\"><c:v> a<![CDATA[<b>]]><!--x--><c:x>no</c:x>c &#x41; "
                 "</c:v></c:pt>"
                 "<c:pt c:idx=\"0\" idx=\"1\"><c:v>\xff\xfe</c:v></c:pt>"
                 "<c:pt idx=\"&#50;\"><c:v>&bad;</c:v></c:pt>"
                 "<c:pt idx=\"2\"><c:strCache><c:pt><c:v>inner</c:v></c:pt></c:strCache>"
                 "<c:v>after</c:v></c:pt>"
                 "</c:numCache></c:val></c:ser></c:areaChart>"),
      // The first plotArea only, found at any depth; kinds only directly under it.
      "<c:chartSpace " + kNs + "><x><c:plotArea><c:layout><c:barChart>" +
          ser("hidden", "", pts({{"0", "1"}})) + "</c:barChart></c:layout><c:barChart>" +
          ser("shown", "", pts({{"0", "2"}})) + "</c:barChart></c:plotArea></x><c:plotArea>" +
          "<c:barChart>" + ser("second", "", pts({{"0", "3"}})) + "</c:barChart></c:plotArea>" +
          "</c:chartSpace>",
      // Ends with elements open; extra end tags.
      "<c:chartSpace><c:plotArea></c:x></c:y><c:barChart>" + ser("S", "", "") +
          "<c:ser><c:val><c:numCache><c:pt idx=\"0\"><c:v>open",
      "<c:chartSpace><c:chart/></c:chartSpace>",
      "<c:chartSpace><c:plotArea><c:barChart>" + ser("S", "", pts({{"0", "1"}})) +
          "</c:barChart></c:plotArea><c:bad attr=></c:chartSpace>",
      "",
  };
  for (const auto& part : parts) {
    // SIZE_MAX lifts the bound for both sides, so differences here come from how the markup is
    // read and not from where it is cut.
    const ChartOut want = chart_from_tree(part, SIZE_MAX);
    const ChartOut got = chart_from_events(part, SIZE_MAX);
    EXPECT_EQ(got.rendered, want.rendered) << part;
    EXPECT_EQ(got.html, want.html) << part;
    EXPECT_EQ(got.cut, want.cut) << part;
  }
  // Bounded: read as far as the tree would be, at every bound across a chart of a few
  // thousand points in two series (one out of order).
  std::string first, second;
  // The first list runs from index 0 to 1499, the second from 1500 down to 1. A cut inside the
  // second series therefore leaves points that must still be sorted, and their values carry spaces
  // to be trimmed.
  for (int k = 0; k < 1500; ++k) {
    first += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + std::to_string(k) + "</c:v></c:pt>";
    second += "<c:pt idx=\"" + std::to_string(1500 - k) + "\"><c:v> v" + std::to_string(k) +
              " </c:v></c:pt>";
  }
  const std::string big =
      chart_part("<c:barChart>" + ser("A", first, first) + ser("B", "", second) + "</c:barChart>");
  int cuts = 0;
  // The bounds grow by half plus 997 each time: 0, 997, 2492, 4735 and so on up to 4 million. That
  // gives about 19 rounds, close together where little is read and wider apart later.
  for (std::size_t limit = 0; limit < 4'000'000; limit = limit * 3 / 2 + 997) {
    const ChartOut want = chart_from_tree(big, limit);
    const ChartOut got = chart_from_events(big, limit);
    EXPECT_EQ(got.rendered, want.rendered) << limit;
    EXPECT_EQ(got.html, want.html) << limit;
    EXPECT_EQ(got.cut, want.cut) << limit;
    cuts += want.cut;
  }
  // Guards the loop itself: if the chart or the bounds were changed so that few rounds cut
  // anything, the comparisons would still agree but no longer test the cut.
  EXPECT_GT(cuts, 10);
}

TEST(PptxHtml, RunTextAndPoints) {
  // Text inside the paragraph and end properties has to be left out, while a field and a text
  // element directly under the paragraph count like a run. The break becomes a newline and the tab
  // element a tab character, which gives "ab\n\tc".
  auto tree = parse_xml_tree(
      "<a:p><a:pPr><a:t>no</a:t></a:pPr><a:r><a:t>a</a:t></a:r><a:fld><a:t>b</a:t></a:fld>"
      "<a:br/><a:tab/><a:endParaRPr><a:t>no</a:t></a:endParaRPr><a:t>c</a:t></a:p>");
  ASSERT_TRUE(tree);
  // The parser returns a root that holds the document's element as its first child, so the
  // paragraph is children[0] and not the tree itself.
  EXPECT_EQ(collect_run_text(tree->children[0]), "ab\n\tc");
  struct Case {
    std::string xml;
    std::uint64_t idx;
    std::string text;
  };
  // An idx that cannot be read becomes 0: the empty one, and 18446744073709551616, which is one
  // more than 64 bits can hold. The largest 64-bit value itself is kept. The text comes from a
  // direct child only, so the value nested in another element gives an empty text, as does a point
  // without a value.
  const Case cases[] = {
      {"<c:pt idx=\"+7\"><c:v> 1.50 </c:v></c:pt>", 7, "1.50"},
      {"<c:pt idx=\"\"><c:v>x</c:v></c:pt>", 0, "x"},
      {"<c:pt idx=\"18446744073709551616\"/>", 0, ""},
      {"<c:pt idx=\"18446744073709551615\"><c:x><c:v>deep</c:v></c:x></c:pt>",
       18446744073709551615ULL, ""},
  };
  for (const auto& c : cases) {
    auto t = parse_xml_tree(c.xml);
    ASSERT_TRUE(t);
    const ChartPoint p = chart_point(t->children[0]);
    EXPECT_EQ(p.idx, c.idx) << c.xml;
    EXPECT_EQ(p.text, c.text) << c.xml;
  }
}

}  // namespace
}  // namespace kl
