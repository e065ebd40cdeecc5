/*
 * Checks the two stages of reading CSV: cutting a byte stream into records with their offsets, and
 * cutting one record into fields. The splitter passes each record to a callback as blocks arrive,
 * and finish hands over a last one that has no line break.
 */
#include "text/csv_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kl {
namespace {

using Row = std::vector<std::string>;

TEST(ParseCsvRow, Table) {
  struct Case {
    std::string record;
    Row fields;
  };
  // An empty record is one empty field, not none. Quotes may open in mid-field, so the comma in
  // ab"c,d"e is text, and an unclosed quote runs to the end of the record.
  const std::vector<Case> cases = {
      {"a,b", {"a", "b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {"ab\"c,d\"e,f", {"abc,de", "f"}},
      {"\"open,to end", {"open,to end"}},
      {" a , b ", {" a ", " b "}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv_row(c.record), c.fields) << c.record;
}

struct Seen {
  std::string bytes;
  bool blank;
  std::uint64_t start;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> split(const std::string& data, std::size_t block, std::uint64_t base = 0,
                        std::uint64_t max = kCsvMaxRecord, bool* overflow = nullptr) {
  CsvRecordSplitter s(base, max);
  s.set_keep(true);
  std::vector<Seen> seen;
  // The bytes are copied out, so that the results do not depend on how long the view stays valid.
  auto sink = [&](const CsvRecordView& r) {
    seen.push_back({std::string(r.bytes), r.blank, r.line_start});
    return true;
  };
  bool ok = true;
  for (std::size_t i = 0; i < data.size() && ok; i += block) {
    ok = s.feed(std::string_view(data).substr(i, block), sink);
  }
  // Finishing is skipped once a feed has returned false, as after an overflow.
  if (ok) s.finish(sink);
  if (overflow) *overflow = s.overflow();
  return seen;
}

TEST(CsvRecordSplitter, RecordsAndOffsetsInAnyBlockSize) {
  const std::string data = " \t\r\na,b\r\n\"q\nr\",s\n\n  \nlast";
  // Offsets include the line breaks: 4 bytes, then 5 for "a,b" with CRLF, give 9. The quoted line
  // break stays inside its record, whose 8 bytes lead to 17.
  const std::vector<Seen> want = {
      {" \t", true, 0},  {"a,b", false, 4}, {"\"q\nr\",s", false, 9},
      {"", true, 17},    {"  ", true, 18},  {"last", false, 21},
  };
  for (std::size_t block : {1, 2, 3, 7, 64}) EXPECT_EQ(split(data, block), want) << block;
}

TEST(CsvRecordSplitter, StrayQuoteHitsTheBound) {
  // The stray quote makes later line breaks part of the record, which then outgrows the bound of
  // 100.
  std::string data = "h\nx\"y\n";
  data += std::string(1000, 'z') + "\n";
  bool overflow = false;
  const auto seen = split(data, 16, 3, 100, &overflow);
  EXPECT_TRUE(overflow);
  ASSERT_EQ(seen.size(), 1u);
  CsvRecordSplitter s(0, 100);
  s.feed(data, [](const CsvRecordView&) { return true; });
  EXPECT_TRUE(s.overflow());
  // This is where the oversized record starts, just after "h" and its line break.
  EXPECT_EQ(s.overflow_offset(), 2u);
}

TEST(CsvRecordSplitter, WithoutKeepOnlyBlanknessIsKnown) {
  CsvRecordSplitter s(0);
  std::vector<bool> blanks;
  s.feed("a\n \nb", [&](const CsvRecordView& r) {
    // Without set_keep the bytes are not handed over, but blankness still is.
    EXPECT_TRUE(r.bytes.empty());
    blanks.push_back(r.blank);
    return true;
  });
  s.finish([&](const CsvRecordView& r) {
    blanks.push_back(r.blank);
    return true;
  });
  EXPECT_EQ(blanks, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace kl
