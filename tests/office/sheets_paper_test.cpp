// The paper of an xlsx print setup, and the office engine's spreadsheet dispatch: which sheet,
// which codes, orientation, margins, relationship targets; xlsm and ods get no paper. The engine
// takes the setups of the sheets it read for the page, so its paper is the one a scan of the
// parts gives, without a second pass over them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "office/docx_zip.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"
#include "reader/engine/office/xlsx_paper.hpp"

namespace kl {
namespace {

// Small xlsx packages are put together in memory, and the paper found in them is checked along two
// paths: read_xlsx_paper, which scans the parts alone, and render_office_html, which lays out the
// page as well. One table of cases feeds both, first against fixed sizes in points and then path
// against path. The large-sheet test compares the two by the bytes they pull through
// XmlPartStream, taking differences of a running total. The last test opens fixtures from disk
// through OfficeEngine.
struct SheetSpec {
  std::string name;
  std::string body;  // inside <worksheet>, after <sheetData>
  // Goes into the relationship as given; when empty, workbook() fills in "worksheets/sheetN.xml".
  // The part is stored as xl/worksheets/sheetN.xml either way, so a target has to lead there to be
  // found.
  std::string target;
  std::string rows{};  // inside <sheetData>, after the row of A1
};

// Sheet i is tied together by one number, i + 1: its rId in the workbook, the relationship of that
// Id, and the part's name. Names, rows and bodies go in unescaped, which lets a case plant broken
// markup. With plain_id the sheet carries "id" in place of "r:id".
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
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                           sheets[i].rows + "</sheetData>" + sheets[i].body + "</worksheet>");
  }
  parts.emplace_back("xl/workbook.xml", wb + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  return testing::stored_zip(parts);
}

// In points, at 72 to the inch, these are 0.7 × 72 = 50.4 and 0.75 × 72 = 54, the same values as
// the default margins of Case.
const std::string kMargins =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/>";

// Rows 2.. of `count` rows, five number cells each.
std::string number_rows(int count) {
  // Row 1 is left to workbook(), which writes A1 itself. number_rows(6001) therefore gives 6,000
  // rows of 5, exactly 30,000 cells, and a count below 2 gives nothing.
  std::string rows;
  for (int r = 2; r <= count; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\">";
    for (char c : std::string("ABCDE"))
      rows += std::string("<c r=\"") + c + n + "\"><v>" + n + "</v></c>";
    rows += "</row>";
  }
  return rows;
}

struct Case {
  const char* what;
  Bytes bytes;
  // The sheet whose setup supplies the paper; nullopt means no paper is expected, and the size and
  // margins are then not compared.
  std::optional<std::string> sheet;
  double width = 0, height = 0;
  // In points, ordered top, right, bottom, left: left 1, right 0.5, top 2 and bottom 0 inches
  // become {144, 36, 0, 72}. The default is also what a sheet without usable margins must give.
  std::array<double, 4> margins{54, 50.4, 54, 50.4};
};

std::vector<Case> edge_cases() {
  // The first sheet with a usable setup wins, so a sheet without one is passed over. Landscape
  // swaps the sides, 595.3 × 841.9 becoming 841.9 × 595.3. One missing or negative margin drops
  // all four to the defaults, and so do margins that come after the setup. Broken markup loses the
  // paper only when it stands before the setup.
  return {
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
      {"setup in a cell",
       workbook({{"A", "", "", "<row r=\"2\"><c r=\"A2\"><pageSetup paperSize=\"9\"/></c></row>"}}),
       "A", 595.3, 841.9},
      {"prefixed tags",
       workbook({{"A",
                  "<x:pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\"/><x:pageSetup "
                  "paperSize=\"9\"/>",
                  ""}}),
       "A",
       595.3,
       841.9,
       {72, 72, 72, 72}},
      {"a second setup is left alone",
       workbook({{"A", "<pageSetup paperSize=\"9\"/><pageSetup paperSize=\"8\"/>", ""}}), "A",
       595.3, 841.9},
      // The first sheet fills the page's 30,000 cells: the second is not read for the page.
      {"a sheet past the page's cells",
       workbook({{"Big", "", "", number_rows(6001)}, {"Two", "<pageSetup paperSize=\"9\"/>", ""}}),
       "Two", 595.3, 841.9},
      {"the first of two sheets",
       workbook({{"One", "<pageSetup paperSize=\"1\"/>", ""},
                 {"Two", "<pageSetup paperSize=\"9\"/>", ""}}),
       "One", 612, 792},
  };
}

TEST(XlsxPaper, EdgeCases) {
  for (const auto& c : edge_cases()) {
    SCOPED_TRACE(c.what);
    auto paper = read_xlsx_paper(c.bytes);
    ASSERT_EQ(paper.has_value(), c.sheet.has_value());
    if (!paper) continue;
    EXPECT_EQ(paper->sheet, *c.sheet);
    EXPECT_DOUBLE_EQ(paper->paper.width_pt, c.width);
    EXPECT_DOUBLE_EQ(paper->paper.height_pt, c.height);
    // Margins come from inches by multiplication, which may not land exactly on the decimal
    // written in the table, hence the tolerance.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(paper->paper.margin_pt[i], c.margins[i], 1e-9) << i;
  }
}

// The bytes are handed over with the reference, so the path need not exist. A failure is recorded
// without stopping the test, and the caller goes on with an empty OfficeHtml.
OfficeHtml engine_html(const Bytes& bytes) {
  DocSource src{FileRef{"/x/book.xlsx", "book.xlsx", "xlsx", bytes.size(), 0},
                make_shared_bytes(bytes)};
  auto html = render_office_html(src);
  EXPECT_TRUE(html) << html.error().message;
  return html ? std::move(*html) : OfficeHtml{};
}

// What the engine lays out is what a scan of the parts alone finds, for every workbook of the
// table that opens.
TEST(XlsxPaper, EngineGivesThePaperOfAScan) {
  int opened = 0;
  for (const auto& c : edge_cases()) {
    SCOPED_TRACE(c.what);
    DocSource src{FileRef{"/x/book.xlsx", "book.xlsx", "xlsx", c.bytes.size(), 0},
                  make_shared_bytes(c.bytes)};
    auto html = render_office_html(src);
    if (!html) continue;  // malformed sheets and the non-zip: no page at all
    ++opened;
    // Stays empty when the scan finds no paper, so the comparison below also demands that the
    // engine gave none. Otherwise size, margins and the source text made from the sheet's name all
    // count.
    std::optional<PaperLayout> scanned;
    if (auto paper = read_xlsx_paper(c.bytes))
      scanned = PaperLayout{paper->paper, xlsx_paper_source(paper->sheet)};
    EXPECT_EQ(html->paper, scanned);
  }
  // Keeps the loop from passing because nothing opened: of 21 cases, the two malformed sheets and
  // the non-zip give no page, which leaves at most 18.
  EXPECT_GE(opened, 17);
}

// A large sheet is read once for its page and its paper: the bytes read from its part stay
// those of one pass, where the scan alone reads the part again.
TEST(XlsxPaper, LargeSheetReadOnce) {
  const std::string rows = number_rows(15'000);
  struct Big {
    const char* what;
    std::string tail;
    std::optional<PaperLayout> paper;
  };
  const Big cases[] = {
      {"no setup (the part is read to its end)", "", std::nullopt},
      {"A4 landscape after the cells",
       kMargins + "<pageSetup paperSize=\"9\" orientation=\"landscape\"/>",
       PaperLayout{Paper{841.9, 595.3, {54, 50.4, 54, 50.4}}, "工作表「Data」"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = workbook({{"Data", c.tail, "", rows}});
    // A little less than the real size, since the wrapper and the row of A1 are left out; the
    // checks below need only a lower bound.
    const std::uint64_t part = rows.size() + c.tail.size();

    // The counter is never reset here, so each measurement is a difference, and no other part may
    // be streamed between its two readings.
    const std::uint64_t before = XmlPartStream::bytes_read_total();
    const OfficeHtml html = engine_html(bytes);
    const std::uint64_t engine_read = XmlPartStream::bytes_read_total() - before;
    ASSERT_TRUE(html.truncated);  // 75,000 cells: the page shows the first 500 rows
    ASSERT_TRUE(html.paper.has_value() == c.paper.has_value());
    if (c.paper) {
      EXPECT_EQ(html.paper->source, c.paper->source);
      EXPECT_NEAR(html.paper->paper.width_pt, c.paper->paper.width_pt, 0.01);
      EXPECT_NEAR(html.paper->paper.height_pt, c.paper->paper.height_pt, 0.01);
      EXPECT_EQ(html.paper->paper.margin_pt, c.paper->paper.margin_pt);
    }
    // Though the page stops at 500 rows, the sheet has to be read through: the setup stands after
    // the cells, and its absence is known only at the end.
    EXPECT_GE(engine_read, part);
    // The spare tenth covers the wrapper and whatever small parts go through the same stream; a
    // second pass would come to about twice the part.
    EXPECT_LT(engine_read, part + part / 10) << "the sheet part was read more than once";

    const std::uint64_t scan_before = XmlPartStream::bytes_read_total();
    auto scanned = read_xlsx_paper(bytes);
    EXPECT_GE(XmlPartStream::bytes_read_total() - scan_before, part);  // what was saved
    ASSERT_EQ(scanned.has_value(), c.paper.has_value());
    if (scanned) {
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ((PaperLayout{scanned->paper, xlsx_paper_source(scanned->sheet)}), *html.paper);
    }
  }
}

TEST(XlsxPaper, EngineGivesPaperOnlyToXlsx) {
  const std::string dir = std::string(KL_FIXTURES_DIR) + "/sheets/";
  OfficeEngine engine;
  auto xlsx = engine.open_file_ref(file_ref_for_path(dir + "a4land.xlsx"));
  ASSERT_TRUE(xlsx) << xlsx.error().message;
  // Has to stop the test on failure, because the next lines dereference the paper.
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
  // Being an xlsx is not enough to get a paper: this one opens and is cut short, yet the field
  // stays empty.
  auto cut = engine.open_file_ref(file_ref_for_path(dir + "rows600.xlsx"));
  ASSERT_TRUE(cut && cut->text);
  EXPECT_TRUE(cut->text->truncated);
  EXPECT_FALSE(cut->paper);
}

}  // namespace
}  // namespace kl
