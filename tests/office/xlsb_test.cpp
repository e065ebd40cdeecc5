// The xlsb back end over packages written by the test-side BIFF12 writer (tests/fixtures/gen-xls)
// and the real sample of the corpus, and a table of damaged parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xlsb_workbook.hpp"

namespace kl::sheets {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>;

// Keeps each delivered cell as row, column and text, in the order of delivery. The tests compare
// whole vectors, so a cell that is missing, extra or out of order fails them. The two unnamed
// integer arguments are not recorded and so not checked.
struct XlsbRecorder final : CellSink {
  Cells got;
  void cells(std::uint64_t row, std::uint64_t col, std::uint64_t, std::uint64_t,
             const CellValue& value) override {
    got.emplace_back(row, col, cell_text(value));
  }
};

// The empty braces become an end-of-stream iterator. A file that cannot be opened gives an empty
// vector here, not an error.
std::vector<std::uint8_t> xlsb_read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Brings two error types down to plain text: a package failure gives its message, a workbook
// failure its own string. The package is a local, gone on return, so the workbook must not depend
// on that object staying alive.
std::expected<std::unique_ptr<Workbook>, std::string> open_path(const std::string& path) {
  auto package = open_opc_package(xlsb_read_all(path));
  if (!package) return std::unexpected(package.error().message);
  return open_xlsb_workbook(*package);
}

std::string xlsb_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/xls/" + name;
}

TEST(XlsbWorkbook, ReadsEveryCellKindOfTheWrittenWorkbook) {
  if (!fs::exists(xlsb_fixture("data.xlsb")))
    GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures";
  auto wb = open_path(xlsb_fixture("data.xlsb"));
  ASSERT_TRUE(wb.has_value()) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(),
            std::vector<std::string>{"数据 & <x>"});  // the chart sheet left out
  XlsbRecorder r;
  ASSERT_TRUE((*wb)->read_sheet(0, r).has_value());
  // Rows and columns count from zero. Nothing is expected for row 3 or for column 0 of row 4, so a
  // sink call for an empty cell would break the match.
  const Cells want = {{0, 0, "名称"},         {0, 1, "emoji 😀"}, {0, 2, "inline <b>"},
                      {1, 0, "42"},           {1, 1, "12.34"},   {1, 2, "2.75"},
                      {2, 0, "true"},         {2, 1, "false"},   {2, 2, "#N/A"},
                      {4, 1, "formula text"}, {4, 2, "0.1"},     {4, 3, "true"},
                      {4, 4, "#DIV/0!"}};
  EXPECT_EQ(r.got, want);
}

TEST(XlsbWorkbook, GivesTheSamePageAsItsXlsxTwin) {
  if (!fs::exists(xlsb_fixture("data-twin.xlsx"))) GTEST_SKIP() << "fixtures missing";
  auto xlsb = render_sheets(xlsb_read_all(xlsb_fixture("data.xlsb")));
  auto xlsx = render_sheets(xlsb_read_all(xlsb_fixture("data-twin.xlsx")));
  ASSERT_TRUE(xlsb.has_value()) << xlsb.error().message;
  ASSERT_TRUE(xlsx.has_value()) << xlsx.error().message;
  // Compares the whole page, so the two back ends must agree on sheet names, cell texts and markup
  // alike.
  EXPECT_EQ(xlsb->html, xlsx->html);
}

TEST(XlsbWorkbook, ReadsTheCorpusSample) {
  const std::string path =
      (fs::path(KL_SOURCE_DIR) / "../shared/corpus/office/issues.xlsb").string();
  if (!fs::exists(path)) GTEST_SKIP() << "corpus missing";
  auto wb = open_path(path);
  ASSERT_TRUE(wb.has_value()) << wb.error();
  ASSERT_GE((*wb)->sheet_names().size(), 1u);
  EXPECT_EQ((*wb)->sheet_names()[0], "datatypes");
  XlsbRecorder r;
  ASSERT_TRUE((*wb)->read_sheet(0, r).has_value());
  const Cells want = {{0, 0, "1"},     {1, 0, "1.5"},  {2, 0, "ab"},
                      {3, 0, "false"}, {4, 0, "test"}, {5, 0, "42663"}};
  EXPECT_EQ(r.got, want);
  // The further sheets only have to read to their end without an error; their cells are collected
  // but not compared.
  for (std::size_t i = 0; i < (*wb)->sheet_names().size(); ++i) {
    XlsbRecorder all;
    EXPECT_TRUE((*wb)->read_sheet(i, all).has_value()) << (*wb)->sheet_names()[i];
  }
}

TEST(XlsbWorkbook, ReadsAWorksheetPartLargerThanOnePiece) {
  if (!fs::exists(xlsb_fixture("long.xlsb"))) GTEST_SKIP() << "fixtures missing";
  auto wb = open_path(xlsb_fixture("long.xlsb"));
  ASSERT_TRUE(wb.has_value()) << wb.error();
  XlsbRecorder r;
  ASSERT_TRUE((*wb)->read_sheet(0, r).has_value());
  // Column 0 holds one number for each of 30000 rows, and the long texts lie on rows divisible by
  // 100: 30000 / 100 = 300.
  ASSERT_EQ(r.got.size(), 30000u + 300u);
  std::size_t row = 0;
  for (const auto& [rw, col, text] : r.got) {
    // The counter moves on only at column 0, so those cells must come as 0, 1, 2 and so on; a row
    // lost or repeated at a piece boundary stops the test there. Cells of other columns are
    // checked against their own row number.
    if (col == 0) {
      ASSERT_EQ(rw, row) << "row " << row;
      ASSERT_EQ(text, std::to_string(row)) << "row " << row;
      ++row;
    } else {
      ASSERT_EQ(rw % 100, 0u);
      ASSERT_EQ(text.size(), 300u) << "row " << rw;
      // Each long text begins with its row number; stoul accepts leading zeros, so a text starting
      // with 00100 matches row 100.
      ASSERT_EQ(std::stoul(text.substr(0, 5)), rw);
    }
  }
  EXPECT_EQ(row, 30000u);
}

TEST(XlsbWorkbook, DamagedPartsGiveTexts) {
  // Only this fixture is looked for. If it exists and another one is absent, the test fails in the
  // loop instead of skipping.
  if (!fs::exists(xlsb_fixture("bad-sst.xlsb"))) GTEST_SKIP() << "fixtures missing";
  // These workbooks open, and the damage comes out in read_sheet, whose error must equal the text
  // exactly. In the column case 16384 is the first number past the valid range 0 to 16383.
  const std::vector<std::pair<const char*, const char*>> sheet_cases = {
      {"bad-varint.xlsb", "xlsb 记录长度损坏"},  // a size with five continuation bytes
      {"bad-size.xlsb", "xlsb 记录长度越过部件末尾"},
      {"bad-isst.xlsb", "xlsb 共享字符串索引越界：3"},
      {"bad-col.xlsb", "xlsb 列号越界：16384"},
      {"bad-norow.xlsb", "xlsb 单元格出现在行记录之前"},
      {"bad-string.xlsb", "xlsb 文本单元格损坏"},
  };
  for (const auto& [name, text] : sheet_cases) {
    auto wb = open_path(xlsb_fixture(name));
    ASSERT_TRUE(wb.has_value()) << name << ": " << wb.error();
    XlsbRecorder r;
    auto read = (*wb)->read_sheet(0, r);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error(), text) << name;
  }
  // A damaged shared string table is reported by opening, before a sheet is asked for, unlike the
  // cases above.
  auto wb = open_path(xlsb_fixture("bad-sst.xlsb"));
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error(), "xlsb 共享字符串表损坏（第 1 项）");
}

}  // namespace
}  // namespace kl::sheets
