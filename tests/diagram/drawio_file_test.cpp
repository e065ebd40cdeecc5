// draw.io files: containers, page blocks, names, compressed payloads and their bounds, over
// the generated fixtures and the real files of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reader/engine/diagram/drawio_file.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// KL_FIXTURES_DIR is a macro the build must define. Names are given relative to its diagram
// subfolder.
std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/diagram/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up as
// a parse failure in the test that asked for it.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator hands over raw bytes. The formatted istream_iterator would skip whitespace
  // bytes and so damage a binary container.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Keeps page order, so a single comparison against a list checks the number of pages, their order
// and their names together.
std::vector<std::string> names_of(const std::vector<SvgPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.push_back(p.name);
  return out;
}

class DrawioFile : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running. Only flow.drawio is looked for and it
  // stands for the whole generated set, so a partly generated folder fails in the tests instead of
  // being skipped.
  void SetUp() override {
    if (!fs::exists(fixture("flow.drawio")))
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures build/dev/fixtures";
  }
  static ReaderResult<std::vector<SvgPage>> parse(const std::string& name) {
    return parse_drawio(read_all(fixture(name)));
  }
};

TEST_F(DrawioFile, BareModelIsOnePage) {
  auto pages = parse("bare.drawio");
  // The ASSERT has to come before any use of `pages`: the lines after it dereference the result,
  // which holds an error when parsing failed.
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].name, "页 1");
  // The numbers fit a margin of 24 on each side of a drawing that spans 0 to 300 and 0 to 130: 300
  // + 2 x 24 = 348 and 130 + 2 x 24 = 178.
  EXPECT_NE((*pages)[0].svg.find("viewBox=\"-24.0 -24.0 348.0 178.0\" width=\"348.0\" "
                                 "height=\"178.0\""),
            std::string::npos);
  EXPECT_EQ((*pages)[0].texts, (std::vector<std::string>{"Box"}));
}

// The three pages are stored in different ways in one file, and a page's place in the result does
// not depend on how it was stored.
TEST_F(DrawioFile, PagesRawCompressedAndUriEncoded) {
  auto pages = parse("flow.drawio");
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ(names_of(*pages), (std::vector<std::string>{"Flow", "Markup", "第三页"}));
  const auto& flow = (*pages)[0];
  // A child at 10,5 in a group at 100,50 lands on 110,55. The page tests build the same case by
  // hand.
  EXPECT_NE(flow.svg.find("<rect x=\"110.0\" y=\"55.0\" width=\"80.0\" height=\"30.0\""),
            std::string::npos)
      << "the group child sits at the group's offset";
  // Connector points move with the group as well: 200,80 inside a group at 100,50 becomes 300,130.
  EXPECT_NE(flow.svg.find(" L 300.0,130.0\""), std::string::npos)
      << "the target point in the group";
  // The SVG carries the label escaped, whereas `texts` holds plain text without markup or
  // entities.
  EXPECT_NE(flow.svg.find(">a &lt; b</text>"), std::string::npos);
  EXPECT_EQ((*pages)[1].texts, (std::vector<std::string>{"Bold words next", "abcd", "_abc"}));
  EXPECT_EQ((*pages)[2].texts, (std::vector<std::string>{"第三页 abc"}));
}

TEST_F(DrawioFile, BlockForms) {
  auto pages = parse("forms.drawio");
  ASSERT_TRUE(pages) << pages.error().message;
  // A block that offers no usable name still gives a page, with an empty string as its name. "R&D"
  // shows that entities in the name are decoded.
  EXPECT_EQ(names_of(*pages), (std::vector<std::string>{"p2", "R&D", "", "last"}));
  EXPECT_EQ((*pages)[0].texts, (std::vector<std::string>{"one"}));
  // Stops the test before the index on the next line could run past an empty list.
  ASSERT_EQ((*pages)[1].texts.size(), 1u);
  EXPECT_TRUE((*pages)[1].texts[0].starts_with("plus ")) << "read after percent-decoding";
}

// The label on the page says which entry it was read from, so these checks show which entry of the
// container the reader chose.
TEST_F(DrawioFile, Containers) {
  auto pair = parse("pair.drawio");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(names_of(*pair), (std::vector<std::string>{"B"}));
  EXPECT_EQ((*pair)[0].texts, (std::vector<std::string>{"from b-diagram.xml"}));
  auto upper = parse("upper.drawio");
  ASSERT_TRUE(upper) << upper.error().message;
  EXPECT_EQ((*upper)[0].texts, (std::vector<std::string>{"from a.xml"}));
}

// Messages are compared by their beginning, so a case can leave out a tail that gives further
// detail. The file name is streamed into the checks because the loop would otherwise not tell
// which case failed.
TEST_F(DrawioFile, Failures) {
  const struct {
    std::string file;
    std::string message_start;
  } cases[] = {
      {"bare-caps.drawio", "没有找到 <diagram> 画布（文件可能已损坏或不是 drawio 格式）"},
      {"no-diagram.drawio", "没有找到 <diagram> 画布（文件可能已损坏或不是 drawio 格式）"},
      {"random.drawio", "没有找到 <diagram> 画布"},
      {"empty-payload.drawio", "页「b」里没有形状"},
      {"empty-inflate.drawio", "第 1 页的压缩载荷解不开：解压结果为空"},
      {"bad-payload.drawio", "第 1 页的压缩载荷解不开："},
      {"big-payload.drawio", "第 1 页的压缩载荷解不开：解压结果超过 64 MiB 上限"},
      {"deep.drawio", "页「页 1」里没有形状"},
      {"locked.drawio", "读取条目失败："},
      {"truncated.drawio", "ZIP 容器解析失败："},
  };
  for (const auto& c : cases) {
    auto pages = parse(c.file);
    // The error may only be read once the result is known to hold one, hence ASSERT here and
    // EXPECT below.
    ASSERT_FALSE(pages) << c.file;
    // Kind and title are the same for these failures, so the message alone tells them apart.
    EXPECT_EQ(pages.error().kind, ReaderErrorKind::Generic) << c.file;
    EXPECT_EQ(pages.error().title, "无法解析该设计文件") << c.file;
    EXPECT_TRUE(pages.error().message.starts_with(c.message_start))
        << c.file << ": " << pages.error().message;
  }
}

// XML that breaks off is not an error as long as cells were read before the break.
TEST_F(DrawioFile, CutXmlKeepsTheCellsBeforeTheCut) {
  auto pages = parse("cut.drawio");
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ((*pages)[0].texts, (std::vector<std::string>{"one", "two", "three"}));
}

// A file of `count` plain pages "P1".. with one labelled shape each; `bad` pages get a payload
// that cannot be decoded, `empty` pages a model without cells.
std::vector<std::uint8_t> many_pages(int count, std::vector<int> bad, std::vector<int> empty) {
  std::string text = "<mxfile>";
  // Pages count from 1, so the numbers in `bad` and `empty` are the ones that appear in the error
  // messages.
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    text += "<diagram name=\"P" + n + "\">";
    // `bad` is looked up first, so a number given in both lists makes an undecodable page.
    if (std::find(bad.begin(), bad.end(), i) != bad.end())
      text += "AAAA";
    else if (std::find(empty.begin(), empty.end(), i) != empty.end())
      text += "<mxGraphModel><root/></mxGraphModel>";
    else
      text += "<mxGraphModel><root><mxCell id=\"a\" value=\"t" + n +
              "\" vertex=\"1\"/></root></mxGraphModel>";
    text += "</diagram>";
  }
  text += "</mxfile>";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(DrawioManyPages, PagesAndTheFirstFailureFollowPageOrder) {
  auto pages = parse_drawio(many_pages(40, {}, {}));
  ASSERT_TRUE(pages) << pages.error().message;
  // The size is asserted because the loop below runs to the size found; a short result would
  // otherwise pass unnoticed.
  ASSERT_EQ(pages->size(), 40u);
  for (std::size_t i = 0; i < pages->size(); ++i) {
    EXPECT_EQ((*pages)[i].name, "P" + std::to_string(i + 1));
    EXPECT_EQ((*pages)[i].texts, (std::vector<std::string>{"t" + std::to_string(i + 1)}));
  }
  // The failure reported is that of the lowest failing page, whatever its kind and whatever the
  // order in the list. With {17, 3} it is page 3. With page 17 undecodable and pages 9 and 30
  // empty, it is page 9, although its fault is of another kind.
  const struct {
    std::vector<int> bad, empty;
    std::string message_start;
  } cases[] = {
      {{17}, {}, "第 17 页的压缩载荷解不开："},
      {{17, 3}, {}, "第 3 页的压缩载荷解不开："},
      {{17}, {9, 30}, "页「P9」里没有形状"},
      {{5}, {9}, "第 5 页的压缩载荷解不开："},
      {{}, {40}, "页「P40」里没有形状"},
  };
  for (const auto& c : cases) {
    auto failed = parse_drawio(many_pages(40, c.bad, c.empty));
    ASSERT_FALSE(failed) << c.message_start;
    EXPECT_TRUE(failed.error().message.starts_with(c.message_start)) << failed.error().message;
  }
}

TEST(DrawioParts, AttrsAndSextets) {
  // A name made of blanks counts as missing and the id takes its place. With neither there is an
  // empty string, and so it is for a value whose closing quote is absent.
  EXPECT_EQ(split_diagram_attrs("<diagram name=\"  \" id=\"p2\">"), "p2");
  EXPECT_EQ(split_diagram_attrs("<diagram>"), "");
  EXPECT_EQ(split_diagram_attrs("<diagram name=\"a&amp;b\">"), "a&b");
  EXPECT_EQ(split_diagram_attrs("<diagram name=\"x>"), "");
  // Letters and digits follow the base64 order: 'z' is 26 + 25 = 51 and '9' is 52 + 9 = 61.
  EXPECT_EQ(base64_sextet('A'), 0);
  EXPECT_EQ(base64_sextet('z'), 51);
  EXPECT_EQ(base64_sextet('9'), 61);
  // The standard and the URL-safe alphabet are accepted side by side: '-' and '+' both mean 62,
  // '_' and '/' both mean 63.
  EXPECT_EQ(base64_sextet('-'), 62);
  EXPECT_EQ(base64_sextet('+'), 62);
  EXPECT_EQ(base64_sextet('_'), 63);
  EXPECT_EQ(base64_sextet('/'), 63);
  // Padding and the percent sign have no value of their own, so a caller has to deal with them
  // apart from the sextets.
  EXPECT_FALSE(base64_sextet('='));
  EXPECT_FALSE(base64_sextet('%'));
}

// Every draw.io file of the corpus opens with its pages and their names.
TEST(DrawioCorpus, RealFilesOpen) {
  // The corpus lies beside the source tree, not in it, so a checkout without it skips this test.
  const fs::path dir = fs::path(KL_SOURCE_DIR) / "../shared/corpus/diagram";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not present";
  const std::map<std::string, std::vector<std::string>> expected = {
      {"background-page.drawio", {"design 2022", "Background"}},
      {"diagrams-for-teachers.drawio",
       {"Venn vs bubble", "persuasion diagram", "KWL chart", "concept map", "sketch notes",
        "4 square writing method", "music flowchart", "handout"}},
      {"smart-generated-diagrams-examples.drawio",
       {"sequence", "flow", "entity relationships", "state", "gantt", "mindmap"}},
      {"writing-direction-examples.drawio", {"Page-1"}},
  };
  // Together with the lookup below, the count makes the check work both ways: a file not listed
  // fails at the lookup, and a listed file that is absent leaves `seen` too small at the end.
  std::size_t seen = 0;
  // directory_iterator gives entries in no fixed order, so files are matched by name and not by
  // position.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".drawio") continue;
    ++seen;
    const std::string name = entry.path().filename().string();
    auto pages = parse_drawio(read_all(entry.path().string()));
    ASSERT_TRUE(pages) << name << ": " << pages.error().message;
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "a new corpus file: add its pages here: " << name;
    EXPECT_EQ(names_of(*pages), it->second) << name;
    // The drawing itself is not compared. It only has to be one whole svg element, and the page
    // must have some text.
    for (const auto& p : *pages) {
      EXPECT_TRUE(p.svg.starts_with("<svg ") && p.svg.ends_with("</svg>")) << name;
      EXPECT_FALSE(p.texts.empty()) << name << " / " << p.name;
    }
  }
  EXPECT_EQ(seen, expected.size());
}

}  // namespace
}  // namespace kl
