// The DOCX converter on small packages written in memory: the conversion rules as one table of
// bodies and the HTML they give, the paper, the error texts, and hostile input.
#include <gtest/gtest.h>

#include <string>

#include "base/markup.hpp"
#include "office/docx_zip.hpp"
#include "office/html_check.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/engine/office/docx_html.hpp"

namespace kl {
namespace {

using testing::docx_with_body;
using testing::stored_zip;

// Runs the DOCX to HTML converter on packages built in memory. Small helpers produce paragraph
// markup and the page wrapper expected around the result, and convert() puts a body into a package
// and renders it under a fixed document id. The main table compares whole HTML strings and also
// passes each result through a scanner that checks the markup and the names used in it. Further
// tests cover heading levels, paper size, error texts, the size budget, how much of the part is
// read, and very deep nesting.
std::string P(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
// Both arguments go into the XML as they are, so a text with markup characters has to be escaped
// by the caller.
std::string styled(const std::string& style, const std::string& text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr><w:r><w:t>" + text +
         "</w:t></w:r></w:p>";
}
// Pages count from 1. The helper wraps finished HTML, so several calls joined together give a
// document of several pages.
std::string page(int n, const std::string& html) {
  return "<div class=\"tl-page\" data-page=\"" + std::to_string(n) + "\">" + html + "</div>";
}
// A complete run, so it belongs inside a paragraph and not between two.
const std::string kBreak = R"(<w:r><w:br w:type="page"/></w:r>)";
const std::string kBullet = R"(<span class="tl-doc-li-mark">•</span>)";

// The document id is the same one that the expected picture address is built from; change both
// together. Tests that cut the output pass a small budget.
ReaderResult<DocxHtml> convert(const std::string& body, std::size_t budget = kOfficeHtmlBudget) {
  const Bytes zip = docx_with_body(body);
  return render_docx(zip, "d0123456789abcdef", budget);
}

TEST(DocxHtml, ConvertsBodiesAsDocumented) {
  // The address stands in an attribute, so it is expected in escaped form. In the cases below rId5
  // leads to this picture, while rId9 leads nowhere and gives no output.
  const std::string img = xml_escape(tl_resource_url("d0123456789abcdef", "word/media/image1.png"));
  struct Case {
    const char* what;
    std::string body;
    std::string html;
  };
  // Some expected results need a calculation. A picture's width is in EMU, 12700 to the point:
  // 1905000 / 12700 = 150.0pt. In the invalid UTF-8 case the lone C3 gives one replacement
  // character and the unfinished pair E4 B8 gives one more, so two in all. A page break after some
  // text lets the paragraph finish on its page, and one before the text moves the whole paragraph
  // to the next. A text box paragraph is put out ahead of the paragraph that holds it.
  const Case cases[] = {
      {"white space is kept", P("   "), page(1, "<p>   </p>")},
      {"empty paragraph dropped, empty bullet kept",
       "<w:p/><w:p></w:p><w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>" +
           P("x"),
       page(1, "<p class=\"tl-doc-li\">" + kBullet + "</p><p>x</p>")},
      {"bullet with text", "<w:p><w:pPr><w:numPr/></w:pPr><w:r><w:t>item</w:t></w:r></w:p>",
       page(1, "<p class=\"tl-doc-li\">" + kBullet + "item</p>")},
      {"style ids",
       styled("Heading2", "a") + styled("heading3", "b") + styled("HEADING2", "c") +
           styled("Title", "d") + styled("TITLE", "e") + styled("2", "f") +
           styled("Heading7", "g") + styled("0", "h"),
       page(1, "<h2>a</h2><h3>b</h3><p>c</p><h1>d</h1><h1>e</h1><h2>f</h2><p>g</p><p>h</p>")},
      {"bold and italic",
       "<w:p><w:r><w:rPr><w:b/><w:i/></w:rPr><w:t>bi</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
       "<w:t>b</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>i</w:t></w:r><w:r><w:t>n</w:t></w:r>"
       "</w:p>",
       page(1, "<p><strong><em>bi</em></strong><strong>b</strong><em>i</em>n</p>")},
      {"val 0, false and off switch bold and italic off",
       "<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:i w:val=\"false\"/></w:rPr><w:t>a</w:t></w:r>"
       "<w:r><w:rPr><w:b w:val=\"off\"/></w:rPr><w:t>b</w:t></w:r>"
       "<w:r><w:rPr><w:b w:val=\"1\"/><w:i w:val=\"true\"/></w:rPr><w:t>c</w:t></w:r></w:p>",
       page(1, "<p>ab<strong><em>c</em></strong></p>")},
      {"table: header row, two-paragraph cell, row without cells left out",
       "<w:tbl><w:tr><w:tc>" + P("h1") + "</w:tc><w:tc>" + P("h2") +
           "</w:tc></w:tr><w:tr></w:tr>"
           "<w:tr><w:tc>" +
           P("a") + P("b") + "</w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
       page(1,
            "<table class=\"tl-doc-table\"><tr><th>h1</th><th>h2</th></tr>"
            "<tr><td>a<br>b</td><td></td></tr></table>")},
      {"a nested table goes into the outer cell, outer rows kept",
       "<w:tbl><w:tr><w:tc>" + P("head") + "</w:tc></w:tr><w:tr><w:tc>" + P("before") +
           "<w:tbl><w:tr><w:tc>" + P("in") + "</w:tc></w:tr></w:tbl>" + P("after") +
           "</w:tc></w:tr></w:tbl>",
       page(1,
            "<table class=\"tl-doc-table\"><tr><th>head</th></tr><tr><td>before"
            "<table class=\"tl-doc-table\"><tr><th>in</th></tr></table><br>after</td></tr>"
            "</table>")},
      {"a text box keeps the text of its paragraph",
       "<w:p><w:r><w:t>before </w:t></w:r><w:r><w:drawing><w:txbxContent>" + P("boxed") +
           "</w:txbxContent></w:drawing></w:r><w:r><w:t>after</w:t></w:r></w:p>",
       page(1, "<p>boxed</p><p>before after</p>")},
      {"alternative content shown once",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent>" +
           P("box") + "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict>" + P("box") +
           "</w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>",
       page(1, "<p>box</p>")},
      {"deleted text and field instructions are left out",
       "<w:p><w:r><w:t>kept</w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
       "<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>7</w:t></w:r></w:p>",
       page(1, "<p>kept7</p>")},
      {"text moved by a tracked change shows where it went",
       "<w:p><w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom><w:r><w:t>stays</w:t></w:r>"
       "<w:moveTo><w:r><w:t>moved</w:t></w:r></w:moveTo></w:p>",
       page(1, "<p>staysmoved</p>")},
      {"invalid UTF-8 in text and in a style name is replaced, markup around it kept",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading\xFF\"/></w:pPr><w:r><w:t>a\xC3</w:t></w:r>"
       "<w:r><w:t>\xE4\xB8" "b</w:t></w:r></w:p>",
       page(1, "<p>a\xEF\xBF\xBD\xEF\xBF\xBD" "b</p>")},
      {"white space between elements is no text",
       "\n  " + P("a") +
           "\n  <w:tbl>\n<w:tr>\n"
           "<w:tc>\n" +
           P("c") + "\n</w:tc>\n</w:tr>\n</w:tbl>\n",
       page(1, "<p>a</p><table class=\"tl-doc-table\"><tr><th>c</th></tr></table>")},
      {"break in the middle ends the page after the paragraph",
       P("one") + "<w:p><w:r><w:t>a</w:t></w:r>" + kBreak + "<w:r><w:t>b</w:t></w:r></w:p>" +
           P("two"),
       page(1, "<p>one</p><p>ab</p>") + page(2, "<p>two</p>")},
      {"break at the start puts the paragraph on a new page",
       P("one") + "<w:p>" + kBreak + "<w:r><w:t>two</w:t></w:r></w:p>",
       page(1, "<p>one</p>") + page(2, "<p>two</p>")},
      {"explicit break then recorded break is one break",
       "<w:p><w:r><w:t>one</w:t></w:r>" + kBreak +
           "</w:p><w:p><w:r><w:lastRenderedPageBreak/>"
           "<w:t>two</w:t></w:r></w:p>",
       page(1, "<p>one</p>") + page(2, "<p>two</p>")},
      {"break before any content makes no empty first page", "<w:p>" + kBreak + "</w:p>" + P("a"),
       page(1, "<p>a</p>")},
      {"line break of another type is no page break",
       "<w:p><w:r><w:t>a</w:t><w:br/><w:br w:type=\"textWrapping\"/></w:r></w:p>" + P("b"),
       page(1, "<p>a</p><p>b</p>")},
      {"picture with its width",
       "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1905000\" cy=\"952500\"/><a:graphic>"
       "<a:blip r:embed=\"rId5\"/></a:graphic></wp:inline></w:drawing></w:r></w:p>",
       page(1, "<p><img class=\"tl-doc-img\" src=\"" + img +
                   "\" alt=\"\" style=\"width:150.0pt\">"
                   "</p>")},
      {"picture without extent, unknown id, blip outside a drawing",
       "<w:p><w:r><w:drawing><a:blip r:embed=\"rId5\"/><a:blip r:embed=\"rId9\"/></w:drawing>"
       "<a:blip r:embed=\"rId5\"/><w:t>t</w:t></w:r></w:p>",
       page(1, "<p><img class=\"tl-doc-img\" src=\"" + img + "\" alt=\"\">t</p>")},
      {"entities decoded, then escaped", P("a &amp;lt; &lt;b&gt; &quot;q&quot; &#x4E2D;"),
       page(1, "<p>a &amp;lt; &lt;b&gt; &quot;q&quot; 中</p>")},
  };
  for (const auto& c : cases) {
    auto r = convert(c.body);
    // Fatal, since the lines below dereference the result. The message names the case and the
    // converter's own error.
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->html, c.html) << c.what;
    EXPECT_FALSE(r->truncated) << c.what;
    // Independent of the expected string: the scanner has to accept the markup, and the names it
    // collects must lie within the vocabulary for DOCX output. A converter change that brings in a
    // new element or class has to extend that vocabulary too.
    auto names = testing::scan_office_html(r->html);
    ASSERT_TRUE(names) << c.what << ": " << names.error();
    EXPECT_EQ(testing::names_outside(*names, testing::docx_vocabulary()), "") << c.what;
  }
}

TEST(DocxHtml, HeadingLevels) {
  // 0 means no heading. Title is matched in any case and with spaces around it, but Heading just
  // in the two spellings Heading and heading. The rest must be a number from 1 to 6, where a plus
  // sign is accepted and a space is not: Heading+3 gives 3, Heading 2 gives 0. A bare number works
  // as well, and 256 is out of range, not wrapped round to 0 by accident of width.
  const std::pair<std::string_view, int> cases[] = {
      {"Title", 1},    {"TITLE", 1},     {" title ", 1},  {"Heading1", 1},  {"heading6", 6},
      {"Heading7", 0}, {"HEADING2", 0},  {"Heading", 0},  {"Heading+3", 3}, {"Heading 2", 0},
      {"2", 2},        {"0", 0},         {"+4", 4},       {"256", 0},       {"Normal", 0},
      {"", 0},         {"Heading-1", 0}, {"headingX", 0},
  };
  for (auto [id, level] : cases) EXPECT_EQ(docx_heading_level(id), level) << id;
}

TEST(DocxHtml, PaperOfTheFirstSectionWithASize) {
  struct Case {
    std::string body;
    std::optional<Paper> paper;
  };
  // Sizes are in twentieths of a point: 11906 / 20 = 595.3 and 16838 / 20 = 841.9. Margins are
  // listed top, right, bottom, left, so 1440, 720, 2880, 360 become 72, 36, 144, 18; without a
  // margin element each is 72. The section inside the paragraph comes first and wins with 2000 /
  // 20 = 100. A zero width, or a number with a leading space, gives no paper at all, and margins
  // alone do not make one.
  const Case cases[] = {
      {P("a") + R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)",
       Paper{595.3, 841.9, {72, 72, 72, 72}}},
      {P("a") + R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"
                R"(<w:pgMar w:top="1440" w:right="720" w:bottom="2880" w:left="360"/></w:sectPr>)",
       Paper{612, 792, {72, 36, 144, 18}}},
      {P("a") + R"(<w:sectPr><w:pgMar w:top="1440" w:right="720" w:bottom="2880"/></w:sectPr>)",
       std::nullopt},
      {"<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"2000\" w:h=\"4000\"/></w:sectPr></w:pPr>"
       "<w:r><w:t>a</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>",
       Paper{100, 200, {72, 72, 72, 72}}},
      {P("a") + R"(<w:sectPr><w:pgSz w:w="0" w:h="16838"/></w:sectPr>)", std::nullopt},
      {P("a") + R"(<w:sectPr><w:pgSz w:w=" 100" w:h="16838"/></w:sectPr>)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = convert(c.body);
    ASSERT_TRUE(r) << c.body;
    ASSERT_EQ(r->paper.has_value(), c.paper.has_value()) << c.body;
    // Both are empty at this point, as the line above made sure, so there is nothing more to
    // compare.
    if (!c.paper) continue;
    // 595.3 has no exact binary form, so a small tolerance is allowed.
    EXPECT_NEAR(r->paper->width_pt, c.paper->width_pt, 1e-9) << c.body;
    EXPECT_NEAR(r->paper->height_pt, c.paper->height_pt, 1e-9) << c.body;
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(r->paper->margin_pt[k], c.paper->margin_pt[k]);
  }
}

TEST(DocxHtml, ErrorTexts) {
  const std::string not_zip = "plain text, no zip";
  auto r = render_docx(Bytes(not_zip.begin(), not_zip.end()), "d1");
  ASSERT_FALSE(r);
  // Only the start is fixed here, because the text after it describes the particular failure.
  EXPECT_TRUE(r.error().message.starts_with("ZIP 容器打开失败：")) << r.error().message;

  // A readable archive without the main document part, which must be told apart from a file that
  // is no archive.
  r = render_docx(stored_zip({{"word/styles.xml", "<w:styles/>"}}), "d1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "docx 缺少 word/document.xml（不是有效的 Word 文档）");
  EXPECT_EQ(r.error().title, "无法打开该文件");
  EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);

  // A document part declared larger than a part may be is not called missing.
  r = render_docx(
      stored_zip({{"word/document.xml", testing::document_xml(P("a"))}}, 300u * 1024 * 1024), "d1");
  ASSERT_FALSE(r);
  // The text gives both the limit and the declared size: 300 x 1024 x 1024 bytes is 300 MB. The
  // real content is one short paragraph, so the refusal rests on the declared size.
  EXPECT_EQ(r.error().message, "docx 正文部件过大，超出 256 MB 的读取上限（300 MB）");

  // Three ways to be malformed: end tags in the wrong order, an entity that XML does not
  // predefine, and a paragraph left open when the body ends.
  for (const std::string& body : {std::string("<w:p><w:r><w:t>a</w:p></w:r>"),
                                  std::string("<w:p><w:r><w:t>a&nbsp;b</w:t></w:r></w:p>"),
                                  std::string("<w:p><w:r><w:t>a</w:t></w:r>")}) {
    r = convert(body);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().message.starts_with("docx XML 解析失败：")) << r.error().message;
  }

  // Nothing at all, empty paragraphs with a section, and a lone page break. Each is well-formed
  // but shows nothing, and is reported as an error instead of giving a blank page.
  for (const std::string& body : {std::string(""), std::string("<w:p/><w:p></w:p><w:sectPr/>"),
                                  "<w:p>" + kBreak + "</w:p>"}) {
    r = convert(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().message, "docx 没有可显示的正文内容");
    EXPECT_EQ(r.error().title, "没有可显示的内容");
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
  }
}

TEST(DocxHtml, CutAtTheBudgetWithOpenElementsClosed) {
  std::string body;
  // As HTML these paragraphs take 10 x 25 + 90 x 26 + 100 x 27 = 5290 bytes. A budget of 3000
  // therefore ends among them, while 6000 and 7000 reach the table that follows.
  for (int k = 0; k < 200; ++k) body += P("paragraph number " + std::to_string(k));
  // Left open here and closed after the loop, so that all 200 runs share one cell of the inner
  // table.
  body += "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p>";
  for (int k = 0; k < 200; ++k)
    body += "<w:r><w:t>cell text " + std::to_string(k) + " </w:t></w:r>";
  body += "</w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
  for (std::size_t budget : {std::size_t{3000}, std::size_t{6000}}) {
    auto r = convert(body, budget);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->truncated);
    // The result may exceed the budget, since open elements still have to be closed and the note
    // added. The 2000 bytes are the room allowed for that.
    EXPECT_LT(r->html.size(), budget + 2000);
    EXPECT_NE(r->html.find(kOfficeTruncatedNoteHtml), std::string::npos);
    // Fails when the cut leaves an element open or splits a tag, which a check of the length would
    // miss.
    auto names = testing::scan_office_html(r->html);
    ASSERT_TRUE(names) << names.error();
  }
  // Cut inside the nested table: its cell, both tables and the page are closed before the note.
  auto cut = convert(body, 7000);
  ASSERT_TRUE(cut);
  const std::string& html = cut->html;
  // The cells are th because each stands in the first row of its table. The end tags run from the
  // inside out, and the note follows both tables instead of landing in a cell. The space at the
  // front is the end of one run's text.
  EXPECT_NE(html.find(" </th></tr></table></th></tr></table><p class=\"tl-doc-note\">"),
            std::string::npos)
      << html.substr(html.size() - 300);
  // One text far longer than the budget is cut inside itself.
  auto one_text = convert(P(std::string(100000, 'x') + "中文"), 3000);
  ASSERT_TRUE(one_text);
  EXPECT_TRUE(one_text->truncated);
  // A tighter allowance than above: with one paragraph there is little to close, so a text copied
  // whole would exceed it by far.
  EXPECT_LT(one_text->html.size(), 3000u + 200u);
  // The same body under the default budget is complete, which shows that the cuts above came from
  // the budget and not from the content.
  auto full = convert(body);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->truncated);
  EXPECT_EQ(full->html.find("tl-doc-note"), std::string::npos);
}

TEST(DocxHtml, PartIsReadOnlyAsFarAsTheBudgetGoes) {
  std::string body;
  // Each paragraph is 54 bytes of markup and 200 of text, so the body comes to 40000 x 254 =
  // 10160000 bytes.
  for (int k = 0; k < 40000; ++k) body += P(std::string(200, 'x'));
  // The counter belongs to the class and keeps running across conversions, so what one call read
  // is the difference between two readings.
  const std::uint64_t before = XmlPartStream::bytes_read_total();
  auto r = convert(body, 3000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->truncated);
  // Streamed, and one piece of the 9 MB part, not all of it.
  const std::uint64_t read = XmlPartStream::bytes_read_total() - before;
  // Without this a converter that bypassed the stream would pass the next check with a count of
  // zero.
  EXPECT_GT(read, 0u);
  // A quarter of the body is 2540000 bytes, generous beside a budget of 3000, so the check does
  // not depend on the size of the pieces read.
  EXPECT_LT(read, body.size() / 4);
}

TEST(DocxHtml, DeepNestingIsRefused) {
  std::string body;
  // Tables open inside one another 100000 deep. The outcome wanted is an ordinary error result, so
  // the depth must not be followed by recursion until the stack runs out.
  for (int k = 0; k < 100000; ++k) body += "<w:tbl>";
  auto r = convert(body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("docx XML 解析失败：")) << r.error().message;
}

}  // namespace
}  // namespace kl
