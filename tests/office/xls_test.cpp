// The xls back end: workbooks written by python3-xlwt checked against what python3-xlrd reads
// from them, record streams made here for the records xlwt never writes, and a table of
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/cfb_writer.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xls_workbook.hpp"

namespace kl::sheets {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>;

// Turns a delivery that covers a range into one entry per position, each with the value's text, so
// a run of 2 rows by 3 columns becomes 6 entries. Entries stay in delivery order, which matters to
// the tests that compare without sorting.
struct Recorder final : CellSink {
  Cells got;
  void cells(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols,
             const CellValue& value) override {
    for (std::uint64_t r = 0; r < rows; ++r)
      for (std::uint64_t c = 0; c < cols; ++c) got.emplace_back(row + r, col + c, cell_text(value));
  }
};

std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/xls/" + name;
}

// A file that can't be opened gives an empty vector and no error, so a missing fixture would show
// up only later, as a failed open of the workbook.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A view without a copy: the string must outlive the span, which is why the tests keep their
// stream in a named variable before opening it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(XlsWorkbook, CellsEqualWhatXlrdReads) {
  for (const char* name : {"report.xls", "date1904.xls"}) {
    if (!fs::exists(fixture(name))) GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures";
    const auto bytes = read_all(fixture(name));
    auto wb = open_xls_workbook(bytes);
    ASSERT_TRUE(wb.has_value()) << name << ": " << wb.error();
    // The oracle is an array of sheets, each with a name and a list of [row, column, text] cells.
    std::ifstream oracle_in(fixture(std::string(name) + ".cells.json"));
    const auto oracle = nlohmann::json::parse(oracle_in);
    // Fatal on purpose, since the loop below uses the oracle's index on our own list of sheet
    // names.
    ASSERT_EQ((*wb)->sheet_names().size(), oracle.size()) << name;
    for (std::size_t i = 0; i < oracle.size(); ++i) {
      EXPECT_EQ((*wb)->sheet_names()[i], oracle[i]["name"].get<std::string>());
      Recorder rec;
      ASSERT_TRUE((*wb)->read_sheet(i, rec).has_value()) << name << " sheet " << i;
      Cells want;
      for (const auto& c : oracle[i]["cells"])
        want.emplace_back(c[0].get<std::uint64_t>(), c[1].get<std::uint64_t>(),
                          c[2].get<std::string>());
      // Only our side is sorted, by row, then column, then text. The oracle has to list its cells
      // in that order already.
      std::sort(rec.got.begin(), rec.got.end());
      EXPECT_EQ(rec.got, want) << name << " sheet " << oracle[i]["name"];
    }
  }
}

TEST(XlsWorkbook, GivesTheSamePageAsItsXlsxTwin) {
  if (!fs::exists(fixture("report-twin.xlsx"))) GTEST_SKIP() << "fixtures missing";
  auto xls = render_sheets(read_all(fixture("report.xls")));
  auto xlsx = render_sheets(read_all(fixture("report-twin.xlsx")));
  ASSERT_TRUE(xls.has_value()) << xls.error().message;
  ASSERT_TRUE(xlsx.has_value()) << xlsx.error().message;
  EXPECT_EQ(xls->html, xlsx->html);
  // Equality alone would also hold if both readers dropped the same cells, so an error value and a
  // fraction are looked for by their text as well.
  EXPECT_NE(xls->html.find("<td>#DIV/0!</td>"), std::string::npos);
  EXPECT_NE(xls->html.find("<td>45000.5</td>"), std::string::npos);
}

TEST(XlsWorkbook, RefusesEncryptedAndOldWorkbooksSayingWhich) {
  if (!fs::exists(fixture("encrypted.xls"))) GTEST_SKIP() << "fixtures missing";
  const auto encrypted = read_all(fixture("encrypted.xls"));
  auto enc = open_xls_workbook(encrypted);
  ASSERT_FALSE(enc.has_value());
  // The whole message is compared, so rewording it in the reader means changing it here and in the
  // table of damaged streams too.
  EXPECT_EQ(enc.error(), "xls 工作簿已加密（需要密码），无法读取");
  const auto biff5 = read_all(fixture("biff5.xls"));
  auto old = open_xls_workbook(biff5);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), "xls 格式过旧（BIFF5 或更早），请用 Excel 另存为 xlsx 再试");
}

// ---- record streams made here ----------------------------------------------------------------

std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}
// Takes a double, not an integer: memcpy gets its bit pattern, and the shifts write it low byte
// first whatever the byte order of the host.
std::string le64(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return le32(static_cast<std::uint32_t>(b)) + le32(static_cast<std::uint32_t>(b >> 32));
}
// Frames one record as type, body length, body. The length field has 16 bits, so a body must stay
// under 65536 bytes or the length written would no longer match it.
std::string rec(std::uint16_t type, const std::string& body) {
  return le16(type) + le16(static_cast<std::uint16_t>(body.size())) + body;
}
// The version word 0x0600 marks BIFF8. The kind is 0x0005 for the globals, 0x0010 for a worksheet
// and 0x0020 for a chart; with 12 zero bytes the body comes to 16.
std::string bof(std::uint16_t kind) {
  return rec(0x0809, le16(0x0600) + le16(kind) + std::string(12, '\0'));
}
std::string eof() {
  return rec(0x000A, "");
}
// The six bytes that open the single-cell records: row, column and a format index, the same 15 for
// all.
std::string cell(std::uint16_t row, std::uint16_t col) {
  return le16(row) + le16(col) + le16(15);
}
// An RK value keeps two flags in its low bits: 0x02 says integer, 0x01 says divided by 100. That
// leaves 30 bits for n. Casting before the shift keeps negatives well defined: 7 becomes 0x1E, and
// -3 becomes 0xFFFFFFF6.
std::string rk_int(std::int32_t n) {
  return le32(static_cast<std::uint32_t>(n) << 2 | 0x02);
}
// The offset counts from the start of the workbook stream to the sheet's BOF. The name's length
// takes one byte, and the zero after it says one byte per character, so names here must be short
// and plain.
std::string boundsheet(std::uint32_t offset, std::uint8_t kind, const std::string& name) {
  return rec(0x0085, le32(offset) + std::string(1, '\0') + std::string(1, static_cast<char>(kind)) +
                         std::string(1, static_cast<char>(name.size())) + std::string(1, '\0') +
                         name);
}
// A formula cell whose cached value is the 8 bytes given.
std::string formula(std::uint16_t row, std::uint16_t col, const std::string& value) {
  // The value must be exactly 8 bytes, from le64 or special. The zeros after it are the flags, an
  // unused field and a formula of length zero, so the cached value is all there is to read.
  return rec(0x0006, cell(row, col) + value + le16(0) + le32(0) + le16(0));
}
// The 0xFFFF at the end tells such a result from a double. The first byte picks the type: 0 a
// string that follows in a STRING record, 1 a boolean, 2 an error code, 3 an empty string. So
// special(2, 0x07) is 02 00 07 00 00 00 FF FF, read as #DIV/0!.
std::string special(std::uint8_t kind, std::uint8_t v) {
  return std::string(1, static_cast<char>(kind)) + '\0' + std::string(1, static_cast<char>(v)) +
         std::string(3, '\0') + "\xFF\xFF";
}

// Globals naming the sheets, then the sheet bodies; offsets are filled in here.
std::string workbook_stream(const std::string& globals_extra,
                            const std::vector<std::string>& sheets) {
  std::string head = bof(0x0005) + globals_extra;
  // The offsets depend on the length of the sheet list that holds them, so that length is measured
  // first with offset 0; a BOUNDSHEET has the same size whatever its offset. With one sheet and no
  // extra globals this gives 20 + 4 + 14 = 38, where the sheet's BOF then starts.
  std::size_t size = head.size() + eof().size();
  for (std::size_t i = 0; i < sheets.size(); ++i)
    size += boundsheet(0, 0, "S" + std::to_string(i)).size();
  std::string list;
  std::size_t at = size;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    list += boundsheet(static_cast<std::uint32_t>(at), 0, "S" + std::to_string(i));
    at += sheets[i].size();
  }
  std::string out = head + list + eof();
  for (const auto& s : sheets) out += s;
  return out;
}

// Wraps the stream in a compound file under the name BIFF8 uses. The padding also means that a
// sheet written without EOF runs on into zeros, which must not pass for its end.
std::string as_xls(const std::string& stream) {
  std::string padded = stream;
  if (padded.size() < 4096) padded.resize(4096, '\0');  // trailing zeros after EOF are ignored
  return testing::build_cfb({{"Workbook", padded}}).bytes;
}

// An SST of two strings, the second cut by a CONTINUE record: its first half stored one byte per
// character, the rest (after a fresh option byte) as UTF-16.
std::string sst_with_continue() {
  // The '\0' is added as a char: inside a string literal it would end the text and the option byte
  // would be lost.
  const std::string first = le16(2) + '\0' + "ab";
  const std::string second_head = le16(4) + '\0' + "cd";  // 4 characters, 2 here
  const std::string cont = std::string(1, '\x01') + le16(0x4E2D) + le16(0x6587);  // 中文
  // The two counts are the total uses and the distinct strings. Index 1 is the cut string, and
  // index 2 is the first one past the table.
  return rec(0x00FC, le32(2) + le32(2) + first + second_head) + rec(0x003C, cont);
}

TEST(XlsWorkbook, ReadsTheRecordsXlwtNeverWrites) {
  // The MULRK covers row 1, columns 2 to 3. The chart's records sit between their own BOF and EOF:
  // its cell at 50,50 must not be delivered, and its EOF must not end the sheet, or the "hi" after
  // it would be missed.
  const std::string sheet =
      bof(0x0010) + rec(0x00FD, cell(0, 0) + le32(1)) +  // LABELSST → "cd中文"
      rec(0x00BD, le16(1) + le16(2) + le16(15) + rk_int(7) + le16(15) + rk_int(-3) + le16(3)) +
      rec(0x027E, cell(2, 0) + le32((1234u << 2) | 0x03)) +               // 12.34 as RK / 100
      formula(3, 0, le64(2.75)) +                                         // a number result
      formula(3, 1, special(0, 0)) + rec(0x0221, std::string(8, '\0')) +  // ARRAY in between
      rec(0x0207, le16(3) + '\0' + "xyz") +                               // STRING of 3,1
      formula(3, 2, special(1, 1)) + formula(3, 3, special(2, 0x07)) +
      formula(3, 4, special(3, 0)) + bof(0x0020) + rec(0x0203, cell(50, 50) + le64(9)) +
      eof() +  // an embedded chart
      rec(0x0204, cell(4, 0) + le16(2) + '\0' + "hi") + eof();
  const std::string bytes = as_xls(workbook_stream(sst_with_continue(), {sheet}));
  auto wb = open_xls_workbook(as_bytes(bytes));
  ASSERT_TRUE(wb.has_value()) << wb.error();
  Recorder r;
  ASSERT_TRUE((*wb)->read_sheet(0, r).has_value());
  // In stream order, as nothing is sorted here. The formula at 3,4 has an empty string as its
  // result and is expected to deliver no cell.
  const Cells want = {{0, 0, "cd中文"}, {1, 2, "7"},       {1, 3, "-3"},
                      {2, 0, "12.34"},  {3, 0, "2.75"},    {3, 1, "xyz"},
                      {3, 2, "true"},   {3, 3, "#DIV/0!"}, {4, 0, "hi"}};
  EXPECT_EQ(r.got, want);
}

// A CONTINUE that holds only its option byte: the string goes on in the next one (it was read
// one byte past that record's end).
TEST(XlsWorkbook, AContinueOfOnlyItsOptionByte) {
  const std::string first = le16(2) + '\0' + "ab";
  const std::string second_head = le16(4) + '\0' + "cd";
  // Two characters are still due after "cd". The first CONTINUE supplies none of them, and the
  // second starts with an option byte of its own, which must not be taken for text.
  const std::string sst = rec(0x00FC, le32(2) + le32(2) + first + second_head) +
                          rec(0x003C, std::string(1, '\x01')) +
                          rec(0x003C, std::string(1, '\x01') + le16(0x4E2D) + le16(0x6587));
  const std::string sheet = bof(0x0010) + rec(0x00FD, cell(0, 0) + le32(1)) + eof();
  const std::string bytes = as_xls(workbook_stream(sst, {sheet}));
  auto wb = open_xls_workbook(as_bytes(bytes));
  ASSERT_TRUE(wb.has_value()) << wb.error();
  Recorder r;
  ASSERT_TRUE((*wb)->read_sheet(0, r).has_value());
  EXPECT_EQ(r.got, (Cells{{0, 0, "cd中文"}}));
}

TEST(XlsWorkbook, DamagedStreamsGiveTexts) {
  // A valid sheet, so that in the cases using it only the globals can be the cause of the failure.
  const std::string ok_sheet = bof(0x0010) + rec(0x027E, cell(0, 0) + rk_int(1)) + eof();
  struct Case {
    const char* what;
    std::string bytes;
    const char* open_error;  // nullptr: opens, reading sheet 0 fails with sheet_error
    const char* sheet_error;
  };
  // Each case has one error text set and the other null. Limits are tried at the first bad value:
  // column 256, and index 2 in a table of two strings. In the last case 0x63 is the code, 99, and
  // the 0x01 after it marks it as an error and not a boolean.
  const std::vector<Case> cases = {
      {"an SST count of 2^31",
       as_xls(workbook_stream(rec(0x00FC, le32(1) + le32(0x80000000u)), {ok_sheet})),
       "xls 共享字符串表计数越界：2147483648", nullptr},
      {"a string longer than its record",
       as_xls(
           workbook_stream(rec(0x00FC, le32(1) + le32(1) + le16(500) + '\0' + "abc"), {ok_sheet})),
       "xls 共享字符串表损坏（第 1 项）", nullptr},
      {"FILEPASS", as_xls(workbook_stream(rec(0x002F, le16(0)), {ok_sheet})),
       "xls 工作簿已加密（需要密码），无法读取", nullptr},
      {"a record longer than the stream",
       testing::build_cfb(
           {{"Workbook", bof(0x0005) + le16(0x0042) + le16(9000) + std::string(4000, 'x')}})
           .bytes,
       "xls 记录长度越过流末尾", nullptr},
      {"an encrypted OOXML package",
       testing::build_cfb({{"EncryptionInfo", "x"}, {"EncryptedPackage", std::string(5000, 'e')}})
           .bytes,
       "文件受密码保护（加密的 Office 文档），无法读取", nullptr},
      {"a BIFF5 Book stream", testing::build_cfb({{"Book", std::string(5000, '\0')}}).bytes,
       "xls 格式过旧（BIFF5 或更早），请用 Excel 另存为 xlsx 再试", nullptr},
      {"a MULRK ending before it starts",
       as_xls(workbook_stream("", {bof(0x0010) +
                                   rec(0x00BD, le16(0) + le16(5) + le16(15) + rk_int(1) + le16(15) +
                                                   rk_int(2) + le16(4)) +
                                   eof()})),
       nullptr, "xls MULRK 列范围不符：5–4"},
      {"a MULRK past column 255",
       as_xls(workbook_stream("", {bof(0x0010) +
                                   rec(0x00BD, le16(0) + le16(255) + le16(15) + rk_int(1) +
                                                   le16(15) + rk_int(2) + le16(256)) +
                                   eof()})),
       nullptr, "xls MULRK 列范围不符：255–256"},
      {"a column past 255",
       as_xls(workbook_stream("", {bof(0x0010) + rec(0x027E, cell(0, 256) + rk_int(1)) + eof()})),
       nullptr, "xls 单元格列号越界：256"},
      {"a shared-string index past the table",
       as_xls(workbook_stream(sst_with_continue(),
                              {bof(0x0010) + rec(0x00FD, cell(0, 0) + le32(2)) + eof()})),
       nullptr, "xls 共享字符串索引越界：2"},
      {"a sheet without EOF",
       as_xls(workbook_stream("", {bof(0x0010) + rec(0x027E, cell(0, 0) + rk_int(1))})), nullptr,
       "xls 工作表缺少 EOF 记录"},
      {"an unknown error code",
       as_xls(workbook_stream("", {bof(0x0010) + rec(0x0205, cell(0, 0) + "\x63\x01") + eof()})),
       nullptr, "未知的错误值代码：99"},
  };
  for (const auto& c : cases) {
    auto wb = open_xls_workbook(as_bytes(c.bytes));
    if (c.open_error) {
      ASSERT_FALSE(wb.has_value()) << c.what;
      EXPECT_EQ(wb.error(), c.open_error) << c.what;
      // There is no workbook to go on with, and the steps below dereference it.
      continue;
    }
    // Damage inside a sheet has to leave opening intact and come out only when that sheet is read.
    ASSERT_TRUE(wb.has_value()) << c.what << ": " << wb.error();
    // What was delivered before the failure is not compared; only the error text counts.
    Recorder r;
    auto read = (*wb)->read_sheet(0, r);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.sheet_error) << c.what;
  }
}

}  // namespace
}  // namespace kl::sheets
