// The paper of an xlsx print setup, and the office engine's spreadsheet dispatch: which sheet,
// which codes, orientation, margins, relationship targets; xlsm and ods get no paper.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "office/docx_zip.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"
#include "reader/engine/office/xlsx_paper.hpp"

namespace kl {
namespace {

struct SheetSpec {
  std::string name;
  std::string body;  // inside <worksheet>
  std::string target;
};

Bytes workbook(const std::vector<SheetSpec>& sheets, bool plain_id = false) {
  std::string wb = "<workbook xmlns:r=\"r\"><sheets>", rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" " +
          (plain_id ? "id" : "r:id") + "=\"rId" + n + "\"/>";
    std::string target =
        sheets[i].target.empty() ? "worksheets/sheet" + n + ".xml" : sheets[i].target;
    rels +=
        "<Relationship Id=\"rId" + n + "\" Type=\"http://x/worksheet\" Target=\"" + target + "\"/>";
    parts.emplace_back(
        "xl/worksheets/sheet" + n + ".xml",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>" +
            sheets[i].body + "</worksheet>");
  }
  parts.emplace_back("xl/workbook.xml", wb + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  return testing::stored_zip(parts);
}

const std::string kMargins =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/>";

TEST(XlsxPaper, EdgeCases) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::string> sheet;
    double width = 0, height = 0;
    std::array<double, 4> margins{54, 50.4, 54, 50.4};
  };
  const Case cases[] = {
      {"sheet 2 A4 landscape",
       workbook({{"One", "", ""},
                 {"Two", kMargins + "<pageSetup paperSize=\"9\" orientation=\"landscape\"/>", ""}}),
       "Two", 841.9, 595.3},
      {"codes 4 and 99",
       workbook(
           {{"A", "<pageSetup paperSize=\"4\"/>", ""}, {"B", "<pageSetup paperSize=\"99\"/>", ""}}),
       std::nullopt},
      {"spaces around 9", workbook({{"A", "<pageSetup paperSize=\" 9 \"/>", ""}}), "A", 595.3,
       841.9},
      {"9.0 and -9",
       workbook({{"A", "<pageSetup paperSize=\"9.0\"/>", ""},
                 {"B", "<pageSetup paperSize=\"-9\"/>", ""}}),
       std::nullopt},
      {"+1 letter, margins in inches",
       workbook({{"A",
                  "<pageMargins left=\"1\" right=\"0.5\" top=\"2\" bottom=\"0\"/><pageSetup "
                  "paperSize=\"+1\"/>",
                  ""}}),
       "A",
       612,
       792,
       {144, 36, 0, 72}},
      {"a negative margin",
       workbook({{"A",
                  "<pageMargins left=\"-1\" right=\"1\" top=\"1\" bottom=\"1\"/><pageSetup "
                  "paperSize=\"9\"/>",
                  ""}}),
       "A", 595.3, 841.9},
      {"a missing margin",
       workbook(
           {{"A", "<pageMargins left=\"1\" right=\"1\" top=\"1\"/><pageSetup paperSize=\"9\"/>",
             ""}}),
       "A", 595.3, 841.9},
      {"margins after the setup",
       workbook({{"A",
                  "<pageSetup paperSize=\"9\"/><pageMargins left=\"1\" right=\"1\" top=\"1\" "
                  "bottom=\"1\"/>",
                  ""}}),
       "A", 595.3, 841.9},
      {"Landscape capitalised",
       workbook({{"A", "<pageSetup paperSize=\"8\" orientation=\"Landscape\"/>", ""}}), "A",
       1190.55, 841.9},
      {"portrait", workbook({{"A", "<pageSetup paperSize=\"42\" orientation=\"portrait\"/>", ""}}),
       "A", 708.75, 1000.8},
      {"absolute target",
       workbook({{"A", "<pageSetup paperSize=\"9\"/>", "/xl/worksheets/sheet1.xml"}}), "A", 595.3,
       841.9},
      {"relative target with xl/",
       workbook({{"A", "<pageSetup paperSize=\"9\"/>", "xl/worksheets/sheet1.xml"}}), "A", 595.3,
       841.9},
      {"a plain id attribute", workbook({{"A", "<pageSetup paperSize=\"9\"/>", ""}}, true), "A",
       595.3, 841.9},
      {"malformed before the setup", workbook({{"A", "</bad><pageSetup paperSize=\"9\"/>", ""}}),
       std::nullopt},
      {"malformed after the setup", workbook({{"A", "<pageSetup paperSize=\"9\"/></bad>", ""}}),
       "A", 595.3, 841.9},
      {"not a zip", Bytes{'x'}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto paper = read_xlsx_paper(c.bytes);
    ASSERT_EQ(paper.has_value(), c.sheet.has_value());
    if (!paper) continue;
    EXPECT_EQ(paper->sheet, *c.sheet);
    EXPECT_DOUBLE_EQ(paper->paper.width_pt, c.width);
    EXPECT_DOUBLE_EQ(paper->paper.height_pt, c.height);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(paper->paper.margin_pt[i], c.margins[i], 1e-9) << i;
  }
}

TEST(XlsxPaper, EngineGivesPaperOnlyToXlsx) {
  const std::string dir = std::string(KL_FIXTURES_DIR) + "/sheets/";
  OfficeEngine engine;
  auto xlsx = engine.open_file_ref(file_ref_for_path(dir + "a4land.xlsx"));
  ASSERT_TRUE(xlsx) << xlsx.error().message;
  ASSERT_TRUE(xlsx->paper);
  EXPECT_DOUBLE_EQ(xlsx->paper->width_pt, 841.9);
  EXPECT_DOUBLE_EQ(xlsx->paper->height_pt, 595.3);
  EXPECT_EQ(xlsx->paper_source, "工作表「Sheet2」");
  EXPECT_EQ(xlsx->pages, 1u);
  ASSERT_TRUE(xlsx->text);
  EXPECT_TRUE(xlsx->text->text.starts_with(
      "<div class=\"tl-doc\"><div class=\"tl-page\" data-page=\"1\">"));
  for (const char* other : {"a4land.xlsm", "values.ods"}) {
    auto doc = engine.open_file_ref(file_ref_for_path(dir + other));
    ASSERT_TRUE(doc) << other << ": " << doc.error().message;
    EXPECT_FALSE(doc->paper) << other;
    EXPECT_FALSE(doc->paper_source) << other;
  }
  auto cut = engine.open_file_ref(file_ref_for_path(dir + "rows600.xlsx"));
  ASSERT_TRUE(cut && cut->text);
  EXPECT_TRUE(cut->text->truncated);
  EXPECT_FALSE(cut->paper);
}

}  // namespace
}  // namespace kl
