// Presentations through the office engine: the generated decks (paper and its source, the
// slides, tables, chart tables, notes and the summary), the refusals, and the real samples
// of the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/markup.hpp"
#include "office/html_check.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/core/doc_id.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Joins the KL_FIXTURES_DIR macro, the pptx folder and the name without looking whether the file
// exists; SetUp tests for deck.pptx on behalf of the tests.
std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/pptx/" + name;
}

// Collects the names used in the converted HTML and fails when one lies outside the pptx
// vocabulary; an empty string from names_outside means there is none. ASSERT_TRUE returns from
// this helper only, so after a failed scan the test is marked failed but the caller goes on with
// its next line.
void pptx_expect_clean(const std::string& html, const std::string& what) {
  auto names = testing::scan_office_html(html);
  ASSERT_TRUE(names) << what << ": " << names.error();
  EXPECT_EQ(testing::names_outside(*names, testing::pptx_vocabulary()), "") << what;
}

// The search resumes one character after a hit, not after the whole match, so overlapping matches
// would count separately. The tags counted in this file cannot overlap themselves.
std::size_t count(const std::string& html, const std::string& what) {
  std::size_t n = 0;
  for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
  return n;
}

class PptxEngineTest : public ::testing::Test {
 protected:
  // Skips the test body when the generated deck is absent, so a build without fixtures reports
  // skips instead of failures. The corpus test shares this class and is skipped with the others,
  // although it reads different files.
  void SetUp() override {
    if (!fs::exists(fixture("deck.pptx")))
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures build/dev/fixtures";
  }
  OfficeEngine engine;
};

TEST_F(PptxEngineTest, DeckAsSlides) {
  const std::string path = fixture("deck.pptx");
  auto meta = engine.open_file_ref(file_ref_for_path(path));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->kind, DocKind::Text);
  // The page count is 1 even though the HTML checked below carries two slide sections.
  EXPECT_EQ(meta->pages, 1u);
  ASSERT_TRUE(meta->paper);
  EXPECT_EQ(*meta->paper, (Paper{960.0, 540.0, {0, 0, 0, 0}}));
  EXPECT_EQ(meta->paper_source, "幻灯片尺寸");
  ASSERT_TRUE(meta->text);
  EXPECT_FALSE(meta->text->truncated);
  const std::string& html = meta->text->text;
  // The URL stands in an attribute value, so it is escaped before it is pasted into the expected
  // markup.
  const std::string img =
      xml_escape(tl_resource_url(doc_id_for_path(path), "ppt/media/image1.png"));
  // Each fragment is searched for on its own, so the list proves content but not the order between
  // fragments. EXPECT_NE lets the loop go on and report further missing ones. In the first
  // fragment the problem summary sits inside section 1, ahead of the slide number.
  for (const std::string& want : {
           std::string("<div class=\"tl-doc\"><section class=\"tl-page tl-ppt-slide\" "
                       "data-idx=\"1\" data-page=\"1\"><p class=\"tl-doc-note tl-ppt-note-top\">"
                       "1 页解析失败；1 张图片未转换（EMF 等格式不支持）；1 个嵌入对象未展开"
                       "（只读预览，完整内容请用原软件查看）</p><span class=\"tl-ppt-no\">1</span>"
                       "<h2 class=\"tl-ppt-title\">Deck &lt;one&gt; &amp; more</h2>"),
           std::string("<p class=\"tl-ppt-p\" data-lvl=\"0\">no mark</p>"
                       "<p class=\"tl-ppt-p\" data-lvl=\"1\"><span class=\"tl-ppt-mark\">→ </span>"
                       "arrow</p><p class=\"tl-ppt-p\" data-lvl=\"0\"><span class=\"tl-ppt-mark\">"
                       "1. </span>auto one</p><p class=\"tl-ppt-p\" data-lvl=\"1\">"
                       "<span class=\"tl-ppt-mark\">2. </span>auto two</p>"),
           std::string("grouped A</p><p class=\"tl-ppt-p\" data-lvl=\"0\"><span "
                       "class=\"tl-ppt-mark\">• </span>grouped B</p><img class=\"tl-ppt-img\" "
                       "src=\"") +
               img +
               "\" alt=\"\"><p class=\"tl-ppt-p\" data-lvl=\"0\">"
               "<span class=\"tl-ppt-mark\">• </span>grouped C</p>",
           std::string("<span class=\"tl-ppt-mark\">1. </span>again one</p>"),
           std::string("plain &lt;b&gt; &amp; box<br>line two</p></section>"),
           std::string("<section class=\"tl-page tl-ppt-slide\" data-idx=\"3\" data-page=\"3\">"
                       "<span class=\"tl-ppt-no\">3</span><h2 class=\"tl-ppt-title\">Results by "
                       "first shape</h2><table class=\"tl-ppt-tbl\"><tr><td>a1</td><td>b1</td>"
                       "</tr><tr><td>a2</td><td>b2</td></tr></table>"),
           std::string("<tr><td colspan=\"2\">wide</td><td>c1</td></tr><tr><td rowspan=\"3\">"
                       "tall</td><td>x2</td><td>y2</td></tr><tr><td>x3</td><td>y3</td></tr>"),
           std::string("<tr><td rowspan=\"3\">top</td><td>r1</td></tr><tr><td>r2</td></tr>"),
           std::string("<th>系列</th><th>分类</th><th>数值</th></tr></thead><tbody>"
                       "<tr><td>Sales</td><td>Q1</td><td>10</td></tr>"
                       "<tr><td>Sales</td><td>Q2</td><td>20.5</td></tr>"
                       "<tr><td>Sales</td><td>Q3</td><td>30</td></tr>"
                       "<tr><td>Costs &amp; fees</td><td>Q1</td><td>7</td></tr>"
                       "<tr><td>Costs &amp; fees</td><td>Q2</td><td>8</td></tr>"
                       "<tr><td>Costs &amp; fees</td><td>Q3</td><td></td></tr></tbody>"),
           std::string("<details class=\"tl-ppt-notes\"><summary>备注</summary>"
                       "<p class=\"tl-ppt-p\">First note</p><p class=\"tl-ppt-p\">Second &amp; "
                       "note</p><p class=\"tl-ppt-p\">Third &lt;note&gt;</p></details></section>"
                       "</div>"),
       })
    EXPECT_NE(html.find(want), std::string::npos) << want;
  // One span belongs to the cell "tall" and one to "top"; the cells they cover must not be written
  // as spanning cells of their own.
  EXPECT_EQ(count(html, "<td rowspan=\"3\">"), 2u);
  EXPECT_EQ(count(html, "<summary>备注</summary>"), 1u);
  // Sections 1 and 3 remain. The slide that failed keeps its number, so the one after it is not
  // renumbered to 2.
  EXPECT_EQ(count(html, "<section "), 2u);
  EXPECT_EQ(html.find("data-page=\"2\""), std::string::npos);
  pptx_expect_clean(html, path);
}

TEST_F(PptxEngineTest, EveryFixtureConvertsOrRefusesWithItsText) {
  struct Case {
    const char* name;
    const char* message_prefix;  // empty: converts
    const char* paper_source;
    const char* contains;
  };
  // nosize.pptx pins numeric part order: 10 comes after 2, where comparing names as text would put
  // it right after 1. deep.pptx loses its first slide, so the summary stands before the first
  // section instead of inside it. For cut.pptx and not-a-zip.pptx only the fixed start of the
  // message is given.
  const Case cases[] = {
      {"deck.pptx", "", "幻灯片尺寸", "<h2 class=\"tl-ppt-title\">Results by first shape</h2>"},
      {"nosize.pptx", "", "默认 16:9 横向",
       "<h2 class=\"tl-ppt-title\">Slide part 1</h2></section><section class=\"tl-page "
       "tl-ppt-slide\" data-idx=\"2\" data-page=\"2\"><span class=\"tl-ppt-no\">2</span>"
       "<h2 class=\"tl-ppt-title\">Slide part 2</h2></section><section class=\"tl-page "
       "tl-ppt-slide\" data-idx=\"3\" data-page=\"3\"><span class=\"tl-ppt-no\">3</span>"
       "<h2 class=\"tl-ppt-title\">Slide part 10</h2></section></div>"},
      {"zerosize.pptx", "", "默认 16:9 横向",
       "<p class=\"tl-doc-note tl-ppt-note-top\">1 个图表未解析（只读预览"},
      {"deep.pptx", "", "幻灯片尺寸",
       "<div class=\"tl-doc\"><p class=\"tl-doc-note tl-ppt-note-top\">1 页解析失败（只读预览，"
       "完整内容请用原软件查看）</p><section class=\"tl-page tl-ppt-slide\" data-idx=\"2\""},
      {"noslides.pptx", "pptx 没有可显示的正文内容", "", ""},
      {"no-presentation.pptx", "pptx 缺少 ppt/presentation.xml（不是有效的 PowerPoint 文件）", "",
       ""},
      {"cut.pptx", "XML 解析失败：", "", ""},
      {"not-a-zip.pptx", "ZIP 容器打开失败：", "", ""},
  };
  for (const auto& c : cases) {
    auto meta = engine.open_file_ref(file_ref_for_path(fixture(c.name)));
    // The first character decides the branch: a terminating zero means an empty prefix, so the
    // file has to convert.
    if (*c.message_prefix == 0) {
      ASSERT_TRUE(meta) << c.name << ": " << meta.error().message;
      EXPECT_EQ(meta->paper_source, c.paper_source) << c.name;
      // deep.pptx is the one converting fixture that is 720 points wide. The two reporting the
      // default paper source get the same 960 as deck.pptx.
      EXPECT_EQ(meta->paper->width_pt, c.name == std::string("deep.pptx") ? 720.0 : 960.0);
      EXPECT_NE(meta->text->text.find(c.contains), std::string::npos)
          << c.name << ": " << meta->text->text;
      pptx_expect_clean(meta->text->text, c.name);
    } else {
      ASSERT_FALSE(meta) << c.name;
      EXPECT_TRUE(meta.error().message.starts_with(c.message_prefix))
          << c.name << ": " << meta.error().message;
      EXPECT_EQ(meta.error().kind, ReaderErrorKind::Generic);
      // A file with nothing to show is said as such; the others cannot be opened.
      EXPECT_EQ(meta.error().title, meta.error().message == "pptx 没有可显示的正文内容"
                                        ? "没有可显示的内容"
                                        : "无法打开该文件")
          << c.name;
    }
  }
}

TEST_F(PptxEngineTest, CorpusPresentationsConvertOrRefuse) {
  const fs::path corpus = fs::path(KL_SOURCE_DIR) / "../shared/corpus/office";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // Counts the presentations found, refused ones included, so that a corpus folder without any
  // .pptx file fails at the end instead of passing without a check.
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // The comparison is exact, so a file ending in .PPTX is passed over and not counted.
    if (entry.path().extension() != ".pptx") continue;
    ++seen;
    const std::string path = entry.path().string();
    auto meta = engine.open_file_ref(file_ref_for_path(path));
    if (!meta) {
      // A deck without slides has nothing to show; nothing else may fail.
      EXPECT_EQ(meta.error().message, "pptx 没有可显示的正文内容") << path;
      // A refused deck has no converted text, so the checks below must not be reached for it.
      continue;
    }
    pptx_expect_clean(meta->text->text, path);
    EXPECT_TRUE(meta->paper_source) << path;
  }
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace kl
