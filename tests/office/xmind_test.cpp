// XMind maps as outlines: sheet headings, nesting and depth classes, what is left out, and the
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "office/docx_zip.hpp"
#include "office/html_check.hpp"
#include "reader/engine/office/office_html.hpp"
#include "reader/engine/office/xmind_html.hpp"

namespace kl {
namespace {

// Builds the smallest package the tests need in memory, with the map in content.json.
Bytes xmind(const std::string& json) {
  return testing::stored_zip({{"content.json", json}, {"metadata.json", "{}"}});
}

// Writes one topic as JSON. Children is a comma-separated run of finished topics: topic("a",
// topic("b")) gives {"title":"a","children":{"attached":[{"title":"b"}]}}. The title goes in
// unescaped, so it must hold no quote or backslash.
std::string topic(const std::string& title, const std::string& children = "") {
  return "{\"title\":\"" + title + "\"" +
         (children.empty() ? "" : ",\"children\":{\"attached\":[" + children + "]}") + "}";
}

TEST(XmindHtml, Outlines) {
  struct Case {
    const char* what;
    std::string json;
    std::string html;
  };
  // Built from the inside out: d8 is wrapped in d7, then d6, down to d1, so each title names the
  // depth of its topic, with the root at 1.
  std::string deep = topic("d8");
  for (int d = 7; d >= 1; --d) deep = topic("d" + std::to_string(d), deep);
  // Heading numbers follow the sheet's position, so the third sheet is "3." although the second
  // shows no heading. An empty rootTopic still gives a list with an empty title, and the bare 5 in
  // the third case adds nothing to the output.
  const Case cases[] = {
      {"one sheet: no heading", "[{\"title\":\"S\",\"rootTopic\":" + topic("root") + "}]",
       "<ul class=\"tl-doc-xm-root\"><li><span class=\"tl-doc-xm-d1\">root</span></li></ul>"},
      {"three sheets, the second untitled",
       "[{\"title\":\"A\",\"rootTopic\":" + topic("a") + "},{\"rootTopic\":" + topic("b") +
           "},{\"title\":\"C&<\",\"rootTopic\":{}}]",
       "<h2 class=\"tl-doc-sheet\">1. A</h2><ul class=\"tl-doc-xm-root\"><li><span "
       "class=\"tl-doc-xm-d1\">a</span></li></ul>"
       "<ul class=\"tl-doc-xm-root\"><li><span class=\"tl-doc-xm-d1\">b</span></li></ul>"
       "<h2 class=\"tl-doc-sheet\">3. C&amp;&lt;</h2><ul class=\"tl-doc-xm-root\"><li><span "
       "class=\"tl-doc-xm-d1\"></span></li></ul>"},
      {"an untitled topic keeps its subtopics; floating topics and empty lists are left out",
       "[{\"rootTopic\":{\"children\":{\"attached\":[{\"title\":\"x\",\"children\":{\"attached\":[]"
       "}}],"
       "\"detached\":[{\"title\":\"float\"}]}}}, 5]",
       "<ul class=\"tl-doc-xm-root\"><li><span class=\"tl-doc-xm-d1\"></span><ul "
       "class=\"tl-doc-xm-ul\">"
       "<li><span class=\"tl-doc-xm-d2\">x</span></li></ul></li></ul>"},
      {"depth 8", "[{\"rootTopic\":" + deep + "}]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = render_xmind(xmind(c.json));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(testing::scan_office_html(*out));
    // An empty html field means that only the general markup check runs; the depth case gets its
    // own checks after the loop.
    if (!c.html.empty()) {
      EXPECT_EQ(*out, c.html);
    }
  }
  // The depth class stops at 6 while the nesting goes on: d7 and d8 are still shown, d8 with the
  // class of level 6, and no class for level 7 appears.
  auto d8 = render_xmind(xmind("[{\"rootTopic\":" + deep + "}]"));
  ASSERT_TRUE(d8);
  EXPECT_NE(d8->find("<span class=\"tl-doc-xm-d6\">d6</span>"), std::string::npos);
  EXPECT_NE(d8->find("<span class=\"tl-doc-xm-d6\">d8</span>"), std::string::npos);
  EXPECT_EQ(d8->find("tl-doc-xm-d7"), std::string::npos);
}

// A map whose outline would pass the HTML bound is cut there, as the other converters cut: the
// open lists closed, the truncation note at the end, and the document marked as cut.
TEST(XmindHtml, OutlinePastTheBudgetIsCutAndClosed) {
  // 2000 subtopics with a leaf each, so that lists are nested several deep wherever the cut falls.
  // The first item takes no comma, which keeps the JSON valid.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += (i ? "," : "") + topic("t" + std::to_string(i), topic("leaf"));
  const std::string json = "[{\"title\":\"A\",\"rootTopic\":" + topic("root", wide) +
                           "},{\"title\":\"B\",\"rootTopic\":" + topic("second") + "}]";
  auto whole = render_xmind_html(xmind(json));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_FALSE(whole->truncated);
  // The last subtopic is there, so without an explicit budget nothing of this map is lost.
  EXPECT_NE(whole->html.find(">t1999<"), std::string::npos);

  constexpr std::size_t kBudget = 16 * 1024;
  auto cut = render_xmind_html(xmind(json), kBudget);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_TRUE(cut->truncated);
  // The result may pass the budget a little, since the closing tags and the note come after the
  // cut; 1024 bytes are allowed for them.
  EXPECT_LT(cut->html.size(), kBudget + 1024);
  EXPECT_TRUE(cut->html.ends_with(kOfficeTruncatedNoteHtml));
  // The second sheet comes after the cut and must not be started.
  EXPECT_EQ(cut->html.find(">second<"), std::string::npos);
  EXPECT_TRUE(testing::scan_office_html(cut->html)) << "the cut outline is well formed";
  // Counts occurrences of a tag in the cut page. List openings are searched as "<ul" without the
  // bracket because they carry a class attribute; items carry none.
  auto count = [&](std::string_view tag) {
    std::size_t n = 0;
    for (auto at = cut->html.find(tag); at != std::string::npos; at = cut->html.find(tag, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<ul"), count("</ul>"));
  EXPECT_EQ(count("<li>"), count("</li>"));
}

TEST(XmindHtml, Refusals) {
  struct Case {
    const char* what;
    Bytes bytes;
    // Only the start of the message is compared, as a parser or zip detail may follow. Cases that
    // give no title or kind expect the defaults below.
    std::string prefix;
    std::string title = "无法打开该文件";
    ReaderErrorKind kind = ReaderErrorKind::Generic;
  };
  // Far beyond the limit of 512 levels, so the parser has to refuse by depth, and must do so
  // without running out of stack.
  std::string nest(100000, '['), closing(100000, ']');
  const Case cases[] = {
      {"no content.json", testing::stored_zip({{"content.xml", "<xmap-content/>"}}),
       "xmind 缺少 content.json（旧版 XMind 格式暂不支持，请用新版另存）",
       "暂不支持旧版 XMind 格式", ReaderErrorKind::UnsupportedLayout},
      {"an object instead of an array", xmind("{\"rootTopic\":{}}"),
       "xmind content.json 解析失败："},
      {"malformed", xmind("[{]"), "xmind content.json 解析失败："},
      {"trailing text", xmind("[] x"), "xmind content.json 解析失败："},
      {"100,000 deep", xmind(nest + closing), "xmind content.json 解析失败：嵌套超过 512 层"},
      {"nothing to show", xmind(" [1, {\"title\":7, \"x\":{}}] "), "xmind 没有可显示的内容",
       "没有可显示的内容"},
      {"not a zip", Bytes{'x', 'y'}, "ZIP 容器打开失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = render_xmind(c.bytes);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().title, c.title);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_TRUE(out.error().message.starts_with(c.prefix)) << out.error().message;
  }
  // 512 levels still parse.
  EXPECT_TRUE(render_xmind(
      xmind("[{\"rootTopic\":" + std::string(510, '[') + std::string(510, ']') + "}]")));
}

}  // namespace
}  // namespace kl
