// Workbooks to HTML: the cell texts of every generated workbook against what python3-openpyxl
// reads, the caps and notes, ods values and repeats, hostile and broken workbooks, the engine's
// dispatch and paper.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "office/docx_zip.hpp"
#include "office/html_check.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xlsx_workbook.hpp"

namespace kl {
namespace {

// Workbooks go through render_sheets, and the HTML that comes back is taken apart again for
// comparison. Most tests pass bytes to render_ok, which also checks the markup against a fixed set
// of names, and then to pages_of, which recovers headings, cell texts and notes. Tests that expect
// a refusal call render_sheets directly, since render_ok counts an error as a failure. Inputs are
// fixtures on disk or packages built by xlsx_of; cell_text and parse_cell_ref are also tried
// alone. The last test runs a directory of real documents through OfficeEngine and is skipped when
// that is absent.
std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/sheets/" + name;
}

Bytes read_all(const std::string& path) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened yields empty Bytes, so a
  // missing fixture shows up as a rendering error in the caller.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const testing::HtmlNames& sheets_vocabulary() {
  // Elements first, attributes second. A new tag or attribute in the sheet HTML has to be added
  // here, or every test that goes through render_ok fails.
  static const testing::HtmlNames v{{"div", "h2", "table", "tr", "th", "td", "p"},
                                    {"class", "data-page"}};
  return v;
}

// One page of the HTML: the heading, the cell texts row by row, the notes.
struct Page {
  std::string name;
  std::vector<std::vector<std::string>> rows;
  // Each note is followed by a line break; empty when the page has none.
  std::string notes;
};

// A bad escape becomes a marker text instead of ending the test, so it surfaces as a mismatch in
// whichever cell, name or note holds it.
std::string unescape(std::string_view s) {
  auto u = xml_unescape(s);
  return u ? *u : "<bad escape>";
}

// On success pos moves past the closing marker, so calls can be chained; when the opening marker
// is not found the result is empty and pos stays. The closing marker is expected to follow the
// opening one.
std::string between(std::string_view s, std::string_view open, std::string_view close,
                    std::size_t& pos) {
  auto a = s.find(open, pos);
  if (a == std::string_view::npos) return {};
  a += open.size();
  auto b = s.find(close, a);
  pos = b + close.size();
  return std::string(s.substr(a, b - a));
}

// Works by plain text search and leans on the renderer's exact spelling of its tags: a changed
// class name or an attribute on <tr> would make pages, rows or notes vanish from the result.
std::vector<Page> pages_of(std::string_view html) {
  std::vector<Page> pages;
  std::size_t pos = 0;
  while ((pos = html.find("<div class=\"tl-page\"", pos)) != std::string_view::npos) {
    // A page ends where the next one starts, and the last runs to the end of the HTML, closing
    // tags included.
    auto end = html.find("<div class=\"tl-page\"", pos + 1);
    std::string_view page =
        html.substr(pos, end == std::string_view::npos ? html.size() - pos : end - pos);
    // One step past this page's "<" is enough for the next search to find the following page and
    // not this one again.
    pos += 1;
    Page p;
    std::size_t i = 0;
    p.name = unescape(between(page, "<h2 class=\"tl-doc-sheet\">", "</h2>", i));
    std::size_t r = 0;
    while ((r = page.find("<tr>", r)) != std::string_view::npos) {
      auto r_end = page.find("</tr>", r);
      std::string_view row = page.substr(r + 4, r_end - r - 4);
      std::vector<std::string> cells;
      std::size_t c = 0;
      // Header and data cells are read alike, from the end of one tag to the next "</", so a cell
      // must hold no tags of its own. In "<th>12</th>" the opening tag ends at 3 and "</" is at 6,
      // giving the two characters "12"; the search goes on at 11.
      while (c < row.size()) {
        auto open = row.find('<', c);
        if (open == std::string_view::npos) break;
        auto gt = row.find('>', open);
        auto close = row.find("</", gt);
        cells.push_back(unescape(row.substr(gt + 1, close - gt - 1)));
        c = row.find('>', close) + 1;
      }
      p.rows.push_back(std::move(cells));
      r = r_end;
    }
    std::size_t n = 0;
    while ((n = page.find("<p class=\"tl-doc-note\">", n)) != std::string_view::npos) {
      auto e = page.find("</p>", n);
      // 23 is the length of the opening tag searched for above, and changes with it.
      p.notes += unescape(page.substr(n + 23, e - n - 23)) + "\n";
      n = e;
    }
    pages.push_back(std::move(p));
  }
  return pages;
}

// Failures are recorded but do not stop the caller, which receives an empty result. Callers
// therefore assert the number of pages before they index into them.
SheetsHtml render_ok(const Bytes& bytes) {
  auto out = render_sheets(bytes);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  // The scan must succeed before the names mean anything; names_outside then returns the strays as
  // text, so the expected value is an empty string.
  auto names = testing::scan_office_html(out->html);
  EXPECT_TRUE(names) << names.error();
  if (names) {
    EXPECT_EQ(testing::names_outside(*names, sheets_vocabulary()), "");
  }
  return *out;
}

// Every fixture's cells equal what python3-openpyxl reads, formatted the viewer's way, for
// the part of each sheet that is shown.
TEST(SheetsHtml, CellTextsMatchOpenpyxl) {
  for (const char* name : {"rows600.xlsx", "cols100.xlsx", "exact.xlsx", "full.xlsx", "three.xlsx",
                           "values.xlsx", "values.xlsm", "a4land.xlsx", "hostile.xlsx"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fixture(std::string(name) + ".cells.json"));
    ASSERT_TRUE(in) << "run scripts/make-fixtures";
    auto expected = nlohmann::json::parse(in);
    auto pages = pages_of(render_ok(read_all(fixture(name))).html);
    // Fewer pages than sheets is allowed, because the cell cap drops later sheets. Sheets are
    // dropped only from the end, so page k still belongs to sheet k.
    ASSERT_LE(pages.size(), expected.size());
    // Without this, a render that gave no pages would skip the loops and pass.
    ASSERT_FALSE(pages.empty());
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const auto& want = expected[k];
      EXPECT_EQ(pages[k].name, want["name"].get<std::string>());
      const auto& rows = want["rows"];
      // Shown rows and columns may stop short of the expected ones but never exceed them; how many
      // must be shown is left to CapsAndNotes.
      ASSERT_LE(pages[k].rows.size(), rows.size());
      for (std::size_t r = 0; r < pages[k].rows.size(); ++r) {
        const auto& got = pages[k].rows[r];
        ASSERT_LE(got.size(), rows[r].size());
        for (std::size_t c = 0; c < got.size(); ++c)
          ASSERT_EQ(got[c], rows[r][c].get<std::string>())
              << "sheet " << k << " row " << r << " col " << c;
      }
    }
  }
}

// Empty cells written to pad a row count as well, as they do toward the 30,000-cell cap.
std::size_t cells_in(const Page& p) {
  std::size_t n = 0;
  for (const auto& r : p.rows) n += r.size();
  return n;
}

TEST(SheetsHtml, CapsAndNotes) {
  struct Case {
    const char* file;
    std::vector<std::size_t> rows, cells;  // per page shown
    std::string notes_last;                // the last page's notes
    bool truncated;
  };
  // The note gives the sheet's real extent and then the fixed limits, not what was shown: a sheet
  // of 10 columns still reads "64 列".
  const std::string tail = "（只读预览，完整内容请用原软件查看）\n";
  const std::string overflow = "内容过多（已渲染 30000 个单元格），后续工作表未显示（只读预览）\n";
  // A sheet shows at most 500 rows of 64 columns, and all sheets together 30,000 cells. In
  // three.xlsx two sheets use 200 × 64 = 12,800 each, which leaves 4,400 for the third: 68 full
  // rows are 4,352, and the last 48 cells fall in row 69.
  const Case cases[] = {
      {"rows600.xlsx",
       {500},
       {5000},
       "「Sheet1」共 600 行 × 10 列，仅显示前 500 行 × 64 列" + tail,
       true},
      {"cols100.xlsx",
       {10},
       {640},
       "「Wide」共 10 行 × 100 列，仅显示前 500 行 × 64 列" + tail,
       true},
      // 500 × 64 is 32,000 cells: the overall cap of 30,000 stops it in its 469th row.
      {"exact.xlsx",
       {469},
       {30000},
       "「Exact」共 500 行 × 64 列，仅显示前 500 行 × 64 列" + tail + overflow,
       true},
      // Exactly 30,000 at the end of a sheet: no sheet note, the overflow note, no next sheet.
      {"full.xlsx", {500}, {30000}, overflow, true},
      {"three.xlsx",
       {200, 200, 69},
       {12800, 12800, 4400},
       "「S3」共 200 行 × 100 列，仅显示前 500 行 × 64 列" + tail + overflow,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto out = render_ok(read_all(fixture(c.file)));
    auto pages = pages_of(out.html);
    ASSERT_EQ(pages.size(), c.rows.size());
    for (std::size_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(pages[k].rows.size(), c.rows[k]) << k;
      EXPECT_EQ(cells_in(pages[k]), c.cells[k]) << k;
    }
    // Notes of earlier pages are not compared; the overflow note belongs to the page on which the
    // cap was reached.
    EXPECT_EQ(pages.back().notes, c.notes_last);
    EXPECT_EQ(out.truncated, c.truncated);
  }
}

TEST(SheetsHtml, ValuesBlockNamesAndEmptySheet) {
  auto out = render_ok(read_all(fixture("values.xlsx")));
  EXPECT_FALSE(out.truncated);
  // The block starts at C5: its first row is row 5, written as header cells.
  EXPECT_NE(out.html.find("<h2 class=\"tl-doc-sheet\">Data</h2><table class=\"tl-doc-table\"><tr>"
                          "<th>head</th><th>12</th><th>rich</th><th></th></tr>"
                          "<tr><td>true</td><td>#N/A</td><td>45000.5</td><td></td></tr>"
                          "<tr><td>3</td>"),
            std::string::npos)
      << out.html;
  // The sheet is named "a<b&c"; names have to be escaped in the heading just as cell texts are.
  EXPECT_NE(
      out.html.find(
          "<div class=\"tl-page\" data-page=\"2\"><h2 class=\"tl-doc-sheet\">a&lt;b&amp;c</h2>"),
      std::string::npos);
  // A sheet without cells keeps its page, heading and an empty table, so page numbers stay in step
  // with the sheets.
  EXPECT_NE(
      out.html.find("<div class=\"tl-page\" data-page=\"3\"><h2 class=\"tl-doc-sheet\">Empty</h2>"
                    "<table class=\"tl-doc-table\"></table></div>"),
      std::string::npos);
  auto hostile = render_ok(read_all(fixture("hostile.xlsx")));
  // Looks for the raw tag only; the same text escaped as "&lt;script" is harmless content and
  // passes.
  EXPECT_EQ(hostile.html.find("<script"), std::string::npos);
}

TEST(SheetsHtml, OdsValuesAndRepeats) {
  auto out = render_ok(read_all(fixture("values.ods")));
  auto pages = pages_of(out.html);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "Values & more");
  using Rows = std::vector<std::vector<std::string>>;
  // Texts are compared after unescaping. Line breaks and runs of spaces survive, dates and
  // durations stay in their ISO form, and short rows are filled with empty cells to the width of
  // the block.
  EXPECT_EQ(pages[0].rows, (Rows{{"name", "3", "2.5", "0.25"},
                                 {"-1.5", "2024-02-29T13:45:00", "PT12H30M00S", "true"},
                                 {"line one\nline two", "", "", "a   b<c"},
                                 {"line one\nline two", "", "", "a   b<c"}}));
  EXPECT_EQ(pages[1].rows, (Rows{{"7", "7", "7"}}));
  EXPECT_FALSE(out.truncated);

  // The sheet claims over a million rows and 16,101 columns, yet only the capped block may be
  // written out, while the note still reports the full extent.
  auto huge = render_ok(read_all(fixture("repeats.ods")));
  auto hp = pages_of(huge.html);
  ASSERT_EQ(hp.size(), 1u);
  ASSERT_EQ(hp[0].rows.size(), 469u);  // 30,000 cells
  EXPECT_EQ(hp[0].rows[0].size(), 64u);
  // 468 rows of 64 make 29,952 cells, so the row at index 468 is the one in which the cap falls,
  // 48 cells in.
  EXPECT_EQ(hp[0].rows[468][0], "1");
  EXPECT_EQ(hp[0].rows[468][1], "");
  EXPECT_EQ(hp[0].rows[0][63], "");
  EXPECT_EQ(hp[0].notes,
            "「Huge」共 1048000 行 × 16101 列，仅显示前 500 行 × 64 "
            "列（只读预览，完整内容请用原软件查看）\n"
            "内容过多（已渲染 30000 个单元格），后续工作表未显示（只读预览）\n");
}

// A minimal xlsx written here: the workbook, its relationships and the given sheet parts.
Bytes xlsx_of(const std::vector<std::pair<std::string, std::string>>& sheets,
              const std::string& shared = "", const std::string& extra_rels = "") {
  // Takes pairs of sheet name and whole part XML, both inserted unescaped. An empty list is
  // allowed and gives a workbook with no sheets, which one of the refusal cases needs.
  std::string workbook = "<workbook xmlns:r=\"r\"><sheets>";
  std::string rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook +=
        "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
  }
  workbook += "</sheets></workbook>";
  rels += extra_rels + "</Relationships>";
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  // The part is added without a relationship of its own unless the caller passes one in
  // extra_rels; the shared-string tests here depend on its being found under this name.
  if (!shared.empty()) parts.emplace_back("xl/sharedStrings.xml", shared);
  return testing::stored_zip(parts);
}

std::string sheet_xml(const std::string& data) {
  return "<worksheet><sheetData>" + data + "</sheetData></worksheet>";
}

TEST(SheetsHtml, BrokenWorkbooksGiveTheirMessages) {
  // A hundred thousand nested elements, none of them closed, to make sure that depth ends in an
  // error message and not in an exhausted stack.
  std::string nest;
  for (int i = 0; i < 100000; ++i) nest += "<x>";
  struct Case {
    const char* what;
    Bytes bytes;
    // Empty when only the start of the message is fixed, as for the deep XML, where the parser's
    // own reason follows.
    std::string message;
  };
  // One entry, so index 0 is valid and index 1 is the first past the table; the message gives both
  // the index and the count.
  const std::string sst = "<sst><si><t>only</t></si></sst>";
  const Case cases[] = {
      {"not a workbook", Bytes{'h', 'e', 'l', 'l', 'o'},
       "表格文件打开失败：不是可识别的表格文件（既非 zip 工作簿，也非复合文档）"},
      {"a zip without a workbook", testing::stored_zip({{"readme.txt", "hi"}}),
       "表格文件打开失败：压缩包中没有工作簿（缺少 xl/workbook.xml 或 content.xml）"},
      {"no sheets", xlsx_of({}), "表格文件没有任何工作表"},
      {"shared-string index past the table",
       xlsx_of({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>")}}, sst),
       "表格读取「S」失败：共享字符串索引 1 超出共享字符串表（共 1 条）"},
      {"A0", xlsx_of({{"S", sheet_xml("<row><c r=\"A0\"><v>1</v></c></row>")}}),
       "表格读取「S」失败：单元格引用无效：A0"},
      {"XFE1", xlsx_of({{"S", sheet_xml("<row><c r=\"XFE1\"><v>1</v></c></row>")}}),
       "表格读取「S」失败：单元格引用无效：XFE1"},
      {"deep XML", xlsx_of({{"S", "<worksheet>" + nest + "</worksheet>"}}), ""},
      {"bad number", xlsx_of({{"S", sheet_xml("<row><c><v>1x</v></c></row>")}}),
       "表格读取「S」失败：数值单元格的值无效：1x"},
      {"a compound-file signature with nothing after it",
       Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}, "表格文件打开失败：复合文档头不完整"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = render_sheets(c.bytes);
    ASSERT_FALSE(out);
    // Every refusal shares one title, and only the message tells them apart.
    EXPECT_EQ(out.error().title, "无法打开该文件");
    if (c.message.empty())
      EXPECT_TRUE(out.error().message.starts_with(
          "表格读取「S」失败：xl/worksheets/sheet1.xml XML 解析失败："))
          << out.error().message;
    else
      EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(SheetsHtml, CellsOutOfOrderGiveTheSameBlock) {
  // The block is the smallest rectangle around all cells, here A2 to C3, so A2, B3 and C3 are
  // filled in empty. It cannot be settled from the first cells read: in the shuffled sheet row 2
  // comes after row 3.
  auto in_order = render_ok(
      xlsx_of({{"S", sheet_xml("<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"C2\"><v>2</v></c></row>"
                               "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c></row>")}}));
  auto shuffled = render_ok(xlsx_of(
      {{"S", sheet_xml("<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c></row>"
                       "<row r=\"2\"><c r=\"C2\"><v>2</v></c><c r=\"B2\"><v>1</v></c></row>")}}));
  EXPECT_EQ(in_order.html, shuffled.html);
  EXPECT_NE(in_order.html.find(
                "<tr><th></th><th>1</th><th>2</th></tr><tr><td>true</td><td></td><td></td></tr>"),
            std::string::npos)
      << in_order.html;
  // Cells without a reference follow the previous one; rows without a number follow theirs.
  auto implicit = render_ok(xlsx_of(
      {{"S", sheet_xml("<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>a</t>"
                       "<rPh><t>x</t></rPh></is></c></row><row><c/><c><v>2.50</v></c></row>")}}));
  // Phonetic text in <rPh> is left out, giving "a" and not "ax". The bare <c/> still takes column
  // A, which puts 2.50 in column B, written as 2.5.
  EXPECT_NE(implicit.html.find("<tr><th>1</th><th>a</th></tr><tr><td></td><td>2.5</td></tr>"),
            std::string::npos)
      << implicit.html;
}

// Sheets of megabytes (read ahead of the tokenizer, piece by piece) whose size the file itself
// misstates or hides: the note's block is the one the cells give, wherever the deciding cell
// lies, and a bad cell or bad markup after the shown rows still fails the whole sheet.
TEST(SheetsHtml, LargeHostileSheetsCountEveryCell) {
  constexpr int kRows = 20000;  // about 2.3 MB of sheet XML
  // Three cells a row: a number, a shared string, and a styled number. The reference and the row
  // number are explicit, so the same rows can be joined in either order.
  auto row = [](int r) {
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
           "\" t=\"s\"><v>0</v></c><c r=\"C" + n + "\" s=\"1\"><v>1.5</v></c></row>";
  };
  std::string rows, reversed;
  for (int r = 1; r <= kRows; ++r) rows += row(r);
  for (int r = kRows; r >= 1; --r) reversed += row(r);
  const std::string sst = "<sst><si><t>s</t></si></sst>";
  const std::string tail = "（只读预览，完整内容请用原软件查看）\n";
  // The extent comes from the cells themselves, 20,000 rows by columns A to C, and must be the
  // same for each case whose valued cells are these.
  const std::string note = "「S」共 20000 行 × 3 列，仅显示前 500 行 × 64 列" + tail;
  // The grid's full width shows 64 columns a row: the 30,000-cell cap stops the page in its
  // 469th row.
  const std::string grid = "「S」共 1048576 行 × 16384 列，仅显示前 500 行 × 64 列" + tail +
                           "内容过多（已渲染 30000 个单元格），后续工作表未显示（只读预览）\n";
  const std::string fail = "表格读取「S」失败：";
  struct Case {
    const char* what;
    std::string sheet;
    std::string want;  // the note, or the error (a prefix when it ends with "：")
    bool ok;
    // The cases with a cell in the grid's last corner show 469, because each of their rows is
    // padded to 64 columns and the cell cap comes first.
    std::size_t rows = 500;  // rows shown
  };
  // A <dimension> has no say in either direction, too small or too large. A cell extends the block
  // only when it has a value: an empty cell, an empty <v> or a formula without a result at row
  // 50,000 leaves the count at 20,000. A row number or reference off the grid fails the sheet even
  // in its last row.
  const Case cases[] = {
      {"no dimension", sheet_xml(rows), note, true},
      {"a dimension smaller than the cells",
       "<worksheet><dimension ref=\"A1:B2\"/><sheetData>" + rows + "</sheetData></worksheet>", note,
       true},
      {"a dimension larger than the cells",
       "<worksheet><dimension ref=\"A1:XFD1048576\"/><sheetData>" + rows +
           "</sheetData></worksheet>",
       note, true},
      {"rows in reverse order", sheet_xml(reversed), note, true},
      {"the grid's last cell after the rows",
       sheet_xml(rows + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>"), grid,
       true, 469},
      {"the grid's last cell first",
       sheet_xml("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>" + rows), grid,
       true, 469},
      {"cells without values past the rows",
       sheet_xml(rows + "<row r=\"50000\"><c r=\"E50000\"/><c r=\"F50000\"><v></v></c>"
                        "<c r=\"G50000\"><f>1+1</f></c></row><row r=\"60000\"/>"),
       note, true},
      {"a row number past the grid at the end", sheet_xml(rows + "<row r=\"99999999999\"/>"),
       fail + "行号无效：99999999999", false},
      {"a reference past the grid at the end",
       sheet_xml(rows + "<row><c r=\"XFE1\"><v>1</v></c></row>"), fail + "单元格引用无效：XFE1",
       false},
      {"a bad number at the end", sheet_xml(rows + "<row><c><v>1x</v></c></row>"),
       fail + "数值单元格的值无效：1x", false},
      {"a shared-string index past the table at the end",
       sheet_xml(rows + "<row><c t=\"s\"><v>1</v></c></row>"),
       fail + "共享字符串索引 1 超出共享字符串表（共 1 条）", false},
      {"the part cut short", "<worksheet><sheetData>" + rows,
       fail + "xl/worksheets/sheet1.xml XML 解析失败：", false},
      {"a stray end tag at the end", sheet_xml(rows + "</row>"),
       fail + "xl/worksheets/sheet1.xml XML 解析失败：", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds the sheets above 2 MiB; with fewer or shorter rows the cases might still pass without
    // exercising the piecewise reading they are meant for.
    ASSERT_GT(c.sheet.size(), std::size_t{2} << 20);
    auto bytes = xlsx_of({{"S", c.sheet}}, sst);
    if (c.ok) {
      auto out = render_ok(bytes);
      auto pages = pages_of(out.html);
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0].rows.size(), c.rows);
      EXPECT_EQ(pages[0].notes, c.want);
      continue;
    }
    // The 500 rows to be shown are complete long before the fault, yet the result must be an error
    // and not a shortened page.
    auto out = render_sheets(bytes);
    ASSERT_FALSE(out);
    if (c.want.ends_with("："))
      EXPECT_TRUE(out.error().message.starts_with(c.want)) << out.error().message;
    else
      EXPECT_EQ(out.error().message, c.want);
  }
}

// The same cells written the common way (`<c ...><v>...</v></c>`, `<c .../>`) and in forms that
// are read tag by tag (white space between the tags, prefixes, CDATA, an empty element written
// open and closed) give the same page, or the same failure.
TEST(SheetsHtml, CellsReadAlikeWhateverTheirForm) {
  struct Case {
    const char* what;
    std::string common, other;
  };
  // In each pair only the spelling differs. The third writes the same character once as &#x4E2D;
  // and once as its UTF-8 bytes E4 B8 AD, with "&" as an entity against a bare one in CDATA. Pairs
  // that must fail are included, so that both ways of reading also report errors alike.
  const Case cases[] = {
      {"shared string with a reference", "<c r=\"B2\" t=\"s\"><v>0</v></c>",
       "<c r=\"B2\" t=\"s\">\n <v>0</v>\n</c>"},
      {"numbers following their row", "<c><v>1</v></c><c s=\"3\"><v>2.50</v></c>",
       "<c><v>1</v></c><c s=\"3\"><v>2.50</v>  </c>"},
      {"text with an entity", "<c t=\"str\"><v>a&amp;b&#x4E2D;</v></c>",
       "<c t=\"str\"><v><![CDATA[a&b\xE4\xB8\xAD]]></v></c>"},
      {"prefixed tags and single quotes", "<c r='C3' t='b'><v>1</v></c>",
       "<x:c r=\"C3\" t=\"b\"><x:v>1</x:v></x:c>"},
      {"a valueless cell moves the next one on", "<c r=\"D1\"/><c><v>7</v></c>",
       "<c r=\"D1\"></c><c><v>7</v></c>"},
      {"a quoted \">\" in the tag", "<c r=\"E1\" x=\"a>b\"><v>1</v></c>",
       "<c r=\"E1\" x=\"a>b\"> <v>1</v></c>"},
      {"an empty value", "<c><v></v></c><c><v>3</v></c>", "<c><v/></c><c><v>3</v></c>"},
      {"a bad reference", "<c r=\"A0\"><v>1</v></c>", "<c r=\"A0\"> <v>1</v></c>"},
      {"an undecodable value", "<c t=\"str\"><v>&bogus;</v></c>",
       "<c t=\"str\"> <v>&bogus;</v></c>"},
      {"a shared-string index past the table", "<c t=\"s\"><v>9</v></c>",
       "<c t=\"s\"><v>9</v> </c>"},
  };
  const std::string sst = "<sst><si><t>s</t></si></sst>";
  // Page and error are folded into one string, so a pair is equal only if both forms render the
  // same HTML or fail with the same message. The x prefix is declared on the root for the prefixed
  // forms, and the second row shows that reading resumes properly after the cells under test.
  auto render = [&](const std::string& cells) {
    auto out = render_sheets(xlsx_of(
        {{"S", "<worksheet xmlns:x=\"x\"><sheetData><row r=\"1\">" + cells +
                   "</row><row><c><v>0</v></c></row></sheetData></worksheet>"}},
        sst));
    return out ? out->html : "error: " + out.error().message;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render(c.common), render(c.other));
  }
  // Comparing the forms with each other would also pass if both gave the same wrong message, so
  // two of the errors are pinned to their exact text.
  EXPECT_EQ(render("<c r=\"A0\"><v>1</v></c>"), "error: 表格读取「S」失败：单元格引用无效：A0");
  EXPECT_EQ(render("<c t=\"str\"><v>&bogus;</v></c>"),
            "error: 表格读取「S」失败：xl/worksheets/sheet1.xml XML 解析失败：无法解码的字符引用");
}

TEST(SheetsHtml, CellTextTable) {
  using sheets::CellKind;
  using sheets::CellValue;
  struct Case {
    CellValue v;
    std::string text;
  };
  // The kind decides which member is printed; the others are filler. Floats are written out in
  // full without an exponent, 1e21 as a 1 with 21 zeros, and a whole value loses its point. A
  // DateTime prints its serial number, not a calendar date.
  const Case cases[] = {
      {{CellKind::Int, false, -42, 0, ""}, "-42"},
      {{CellKind::Int, false, INT64_MAX, 0, ""}, "9223372036854775807"},
      {{CellKind::Float, false, 0, 3.0, ""}, "3"},
      {{CellKind::Float, false, 0, 0.1, ""}, "0.1"},
      {{CellKind::Float, false, 0, 1e21, ""}, "1000000000000000000000"},
      {{CellKind::Float, false, 0, 1e-7, ""}, "0.0000001"},
      {{CellKind::DateTime, false, 0, 45000.5, ""}, "45000.5"},
      {{CellKind::Bool, true, 0, 0, ""}, "true"},
      {{CellKind::Bool, false, 0, 0, ""}, "false"},
      {{CellKind::Error, false, 0, 0, "#DIV/0!"}, "#DIV/0!"},
      {{CellKind::IsoDuration, false, 0, 0, "PT1H"}, "PT1H"},
      {{CellKind::Empty, false, 0, 0, ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sheets::cell_text(c.v), c.text);
  struct Ref {
    const char* ref;
    bool ok;
    std::uint32_t row, col;
  };
  // Positions count from 0 and letters may be of either case: in "aa10" the column is 1 × 26 + 1 =
  // 27, so index 26, and the row index is 9. XFD is 24 × 676 + 6 × 26 + 4 = 16,384, the last
  // column, so XFE is refused, as are row 0, row 1,048,577 and a trailing space.
  for (const Ref& r : {Ref{"A1", true, 0, 0}, Ref{"XFD1048576", true, 1048575, 16383},
                       Ref{"aa10", true, 9, 26}, Ref{"A0", false, 0, 0}, Ref{"XFE1", false, 0, 0},
                       Ref{"A1048577", false, 0, 0}, Ref{"1A", false, 0, 0}, Ref{"", false, 0, 0},
                       Ref{"A", false, 0, 0}, Ref{"A1 ", false, 0, 0}}) {
    auto p = sheets::parse_cell_ref(r.ref);
    ASSERT_EQ(p.has_value(), r.ok) << r.ref;
    if (p) {
      EXPECT_EQ(p->row, r.row);
      EXPECT_EQ(p->col, r.col);
    }
  }
}

TEST(SheetsHtml, HtmlBudgetCutsTheDocument) {
  auto bytes = read_all(fixture("rows600.xlsx"));
  // The second argument limits the HTML, here far below what 500 rows need.
  auto out = render_sheets(bytes, 1000);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->truncated);
  // The closing </div> after the note matters: the cut has to leave every element closed, or the
  // scan below would refuse the document.
  EXPECT_TRUE(out->html.ends_with(std::string(kOfficeTruncatedNoteHtml) + "</div>"));
  EXPECT_TRUE(testing::scan_office_html(out->html));
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// The real workbooks and maps of the corpus convert, or refuse with a converter's text; none
// lets document markup through.
TEST(SheetsHtml, CorpusWorkbooksAndMaps) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(KL_SOURCE_DIR) / "../shared/corpus/office";
  // A checkout without the corpus reports the test as skipped, not failed.
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  OfficeEngine engine;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    // Extensions are compared as written, so a file ending in ".XLSX" would be passed over and not
    // counted.
    if (ext != ".xlsx" && ext != ".xlsm" && ext != ".ods" && ext != ".xmind") continue;
    ++seen;
    const std::string path = entry.path().string();
    auto meta = engine.open_file_ref(file_ref_for_path(path));
    if (!meta) {
      const std::string& m = meta.error().message;
      std::printf("%s: %s\n", entry.path().filename().c_str(), m.c_str());
      // One kind of refusal is accepted, a message that opens with the workbook prefix and
      // mentions encryption (加密); a real document refused for another reason fails the test. It
      // has already been counted in seen.
      EXPECT_TRUE(m.starts_with("表格文件打开失败：") && m.find("加密") != std::string::npos)
          << path << ": " << m;
      continue;
    }
    std::printf("%s: %zu bytes of HTML%s\n", entry.path().filename().c_str(),
                meta->text->text.size(), meta->paper ? ", with paper" : "");
    auto names = testing::scan_office_html(meta->text->text);
    ASSERT_TRUE(names) << path << ": " << names.error();
    // Wider than sheets_vocabulary() by ul, li and span, because .xmind maps pass through the same
    // check.
    static const testing::HtmlNames vocabulary{
        {"div", "h2", "table", "tr", "th", "td", "p", "ul", "li", "span"}, {"class", "data-page"}};
    EXPECT_EQ(testing::names_outside(*names, vocabulary), "") << path;
  }
  // A corpus directory that exists but holds few matching documents must not pass for a real run.
  EXPECT_GE(seen, 6);
}

}  // namespace
}  // namespace kl
