/*
 * Checks the compound-file reader against files that build_cfb assembles in memory. Streams are
 * read back by name, views in place are compared with copied reads, and a good file is damaged one
 * field at a time to provoke a known error text. The damage goes in through put16 and put32 at
 * offsets taken from Built, so these tests lean on the writer's layout as much as on the reader.
 * Errors surface at two points: at open for the header, tables and directory, at read_stream for a
 * stream's chain and size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/cfb_writer.hpp"
#include "reader/container/cfb.hpp"

namespace kl {
namespace {

using testing::build_cfb;
using testing::Built;
using testing::put16;
using testing::put32;
constexpr std::uint32_t kEnd = testing::kEnd;

// The bytes repeat after 251, which does not divide 512, so neighbouring sectors differ (512 % 251
// = 10 steps apart) and a read that mixes up their order cannot compare equal.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

TEST(Cfb, ReadsRegularAndMiniStreamsByNameIgnoringCase) {
  const std::string big = pattern(9000, 'a');
  const std::string small = pattern(100, 'b');
  // 9000 bytes go to regular sectors and 100 to the mini stream, while the empty stream has no
  // sector at all. The \x05 escape ends before the S, which is no hex digit.
  Built b = build_cfb({{"Workbook", big}, {"\x05SummaryInformation", small}, {"Empty", ""}});
  auto f = CfbFile::open(b.bytes);
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->root_streams(),
            (std::vector<std::string>{"Workbook", "\x05SummaryInformation", "Empty"}));
  EXPECT_TRUE(f->has_stream("WORKBOOK"));
  EXPECT_FALSE(f->has_stream("Book"));
  EXPECT_EQ(f->read_stream("workbook", 1 << 20).value(), big);
  EXPECT_EQ(f->read_stream("\x05SummaryInformation", 1 << 20).value(), small);
  EXPECT_EQ(f->read_stream("Empty", 1 << 20).value(), "");
  // One byte below the stream's 9000, so the cap itself is what refuses it.
  EXPECT_EQ(f->read_stream("Workbook", 8999).error(), "「Workbook」流超过大小上限");
  EXPECT_EQ(f->read_stream("EncryptedPackage", 1 << 20).error(),
            "复合文档里没有「EncryptedPackage」流");
}

TEST(Cfb, GivesAStreamInOneRunOfSectorsWhereItLies) {
  const std::string big = pattern(9000, 'e');
  const Built b = build_cfb({{"Workbook", big}, {"Small", pattern(300, 'f')}});
  auto f = CfbFile::open(b.bytes);
  ASSERT_TRUE(f.has_value()) << f.error();
  auto view = f->stream_in_place("workbook", 1 << 20);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, big);
  // These two bounds prove that the view points into the caller's buffer and is no copy; b must
  // therefore outlive it.
  EXPECT_GE(view->data(), b.bytes.data());
  EXPECT_LE(view->data() + view->size(), b.bytes.data() + b.bytes.size());
  EXPECT_FALSE(f->stream_in_place("Small", 1 << 20).has_value());  // in the mini stream
  EXPECT_FALSE(f->stream_in_place("Workbook", 8999).has_value());  // over the cap
  EXPECT_FALSE(f->stream_in_place("Missing", 1 << 20).has_value());

  // The same stream with its second and third sectors stored the other way round: the chain
  // runs start, start+2, start+1, start+3, ... and only a copy gives the stream.
  std::string swapped = b.bytes;
  const std::uint32_t s = b.starts[0];
  // Sector n starts at (n + 1) * 512 because the header takes the first 512 bytes.
  const auto sector = [](std::uint32_t n) { return (static_cast<std::size_t>(n) + 1) * 512; };
  // Both replacements copy from the untouched b.bytes, so the swap needs no temporary.
  swapped.replace(sector(s + 1), 512, b.bytes, sector(s + 2), 512);
  swapped.replace(sector(s + 2), 512, b.bytes, sector(s + 1), 512);
  // With s = 0 the chain becomes 0, 2, 1, 3; the entry of sector 3 and those after it stay as
  // built.
  put32(swapped, b.fat_at + 4 * s, s + 2);
  put32(swapped, b.fat_at + 4 * (s + 2), s + 1);
  put32(swapped, b.fat_at + 4 * (s + 1), s + 3);
  auto g = CfbFile::open(swapped);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_FALSE(g->stream_in_place("Workbook", 1 << 20).has_value());
  EXPECT_EQ(g->read_stream("Workbook", 1 << 20).value(), big);
}

TEST(Cfb, RefusesDamagedStructures) {
  const std::string big = pattern(9000, 'c');
  const Built good = build_cfb({{"Workbook", big}, {"Small", pattern(300, 'd')}});
  const std::uint32_t wb = good.starts[0];
  struct Case {
    const char* what;
    std::string bytes;
    const char* open_error;  // nullptr: opens, then reading "Workbook" fails
    const char* read_error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"not a compound file", "PK\x03\x04 not this", "不是复合文档（文件头签名不符）", nullptr});
  cases.push_back({"header cut short", good.bytes.substr(0, 300), "复合文档头不完整", nullptr});
  {
    std::string b = good.bytes;
    put32(b, good.fat_at + 4 * wb, wb);  // the chain's first sector points at itself
    cases.push_back({"chain loop", b, nullptr, "复合文档扇区链成环"});
  }
  {
    std::string b = good.bytes;
    put32(b, good.fat_at + 4 * wb, 4000000);
    cases.push_back({"sector past the end", b, nullptr, "扇区号越界：4000000"});
  }
  {
    std::string b = good.bytes;
    // Ending at the fourth sector leaves 4 * 512 = 2048 bytes of chain for a 9000-byte stream.
    put32(b, good.fat_at + 4 * (wb + 3), kEnd);  // 9000 bytes need 18 sectors
    cases.push_back({"chain shorter than the stream", b, nullptr, "复合文档扇区链比流短"});
  }
  {
    std::string b = good.bytes;
    put32(b, 0x2C, 1000000);  // a million allocation-table sectors
    cases.push_back(
        {"allocation table larger than the file", b, "复合文档分配表扇区数超出文件", nullptr});
  }
  {
    // 130 sectors of data: 110 table sectors fit in the file but not in the header.
    std::string b = build_cfb({{"Workbook", pattern(130 * 512, 'e')}}).bytes;
    // The file has 134 sectors with its header, so 110 passes the size check, but the header lists
    // at most 109.
    put32(b, 0x2C, 110);  // more than the header holds, with no DIFAT chain
    cases.push_back({"DIFAT chain missing", b, "复合文档 DIFAT 链过短", nullptr});
  }
  {
    std::string b = good.bytes;
    // Directory entries are 128 bytes and entry 0 is the root, so + 128 reaches the first stream.
    put32(b, good.dir_at + 128 + 0x48, 1);  // the first stream is its own right sibling
    cases.push_back({"directory cycle", b, "复合文档目录树损坏", nullptr});
  }
  {
    std::string b = good.bytes;
    // This size also exceeds the 1u << 30 cap used below, so the expected text requires the
    // file-size complaint to win over the cap's.
    put32(b, good.dir_at + 128 + 0x78, 0x7FFFFFFF);
    cases.push_back({"stream larger than the file", b, nullptr, "「Workbook」流比文件还大"});
  }
  {
    std::string b = good.bytes;
    // The field is a power of two: 12 means 4096-byte sectors, while version 3 goes with 9, or
    // 512.
    put16(b, 0x1E, 12);
    cases.push_back(
        {"sector size of the wrong version", b, "复合文档版本或扇区大小不受支持", nullptr});
  }
  for (const auto& c : cases) {
    auto f = CfbFile::open(c.bytes);
    if (c.open_error) {
      ASSERT_FALSE(f.has_value()) << c.what;
      EXPECT_EQ(f.error(), c.open_error) << c.what;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error();
    auto s = f->read_stream("Workbook", 1u << 30);
    ASSERT_FALSE(s.has_value()) << c.what;
    EXPECT_EQ(s.error(), c.read_error) << c.what;
  }
}

}  // namespace
}  // namespace kl
