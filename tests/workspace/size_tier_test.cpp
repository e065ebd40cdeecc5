/*
 * Checks how a text is sorted into Normal, Large or Huge, how leading bytes are matched to a known
 * format, and how a path's last component is shown. The tier depends first on the size the caller
 * passes in, and only a size within the byte limit leads to reading the file and counting its
 * lines. Because size and path are separate arguments, a test can pair any size with a file that
 * does not exist. The format and file name checks work on plain strings and touch no file.
 */
#include <sys/stat.h>

#include "temp_dir.hpp"
#include "text/magic_table.hpp"
#include "text/size_tier.hpp"

namespace kl::testing {
namespace {

using namespace std::string_literals;

class SizeTierTest : public TempDirTest {};

TEST_F(SizeTierTest, SizesAboveTheLimitsAreDecidedWithoutOpening) {
  // The limits are normal bytes, lines and large bytes, each inclusive: 101 is the first Large
  // size and 1001 the first Huge one. The path does not exist, so a tier above Normal cannot have
  // come from the content.
  const TierLimits limits{100, 10, 1000};
  const std::string missing = (tmp_ / "missing").string();
  EXPECT_EQ(classify_text_tier(missing, 101, limits), (TierDecision{SizeTier::Large, std::nullopt}));
  EXPECT_EQ(classify_text_tier(missing, 1000, limits), (TierDecision{SizeTier::Large, std::nullopt}));
  EXPECT_EQ(classify_text_tier(missing, 1001, limits), (TierDecision{SizeTier::Huge, std::nullopt}));
  // Within the byte limit the file is counted; one that cannot be opened has no count.
  EXPECT_EQ(classify_text_tier(missing, 100, limits), (TierDecision{SizeTier::Normal, std::nullopt}));
}

TEST_F(SizeTierTest, LineCountsByTheNewlineUnit) {
  // The byte limit of 1 MiB is out of reach for these inputs, so the limit of 3 lines alone
  // decides.
  const TierLimits limits{1 << 20, 3, 1 << 30};
  struct Case {
    std::string bytes;
    TierDecision want;
  };
  // A last line without a newline still counts, so "a\nb" has 2 lines and "a\n" has 1, and a byte
  // order mark alone has none. In UTF-16 a newline is a two-byte unit in the file's byte order.
  // The s suffix keeps embedded zero bytes, and splitting a literal after \xFE stops the escape
  // from swallowing the 'a'.
  const Case cases[] = {
      {"", {SizeTier::Normal, 0}},
      {"\xEF\xBB\xBF", {SizeTier::Normal, 0}},
      {"\xFF\xFE", {SizeTier::Normal, 0}},
      {"a\nb", {SizeTier::Normal, 2}},
      {"a\n", {SizeTier::Normal, 1}},
      {"\n", {SizeTier::Normal, 1}},
      {"a\r\nb\r\nc\r\n", {SizeTier::Normal, 3}},
      {"a\rb\rc\rd\r", {SizeTier::Normal, 1}},  // a CR alone is no break
      {"1\n2\n3\n", {SizeTier::Normal, 3}},
      {"1\n2\n3\nx", {SizeTier::Large, std::nullopt}},  // 3 breaks and a last line: 4 > 3
      {"\xFF\xFE" "a\0\n\0b\0"s, {SizeTier::Normal, 2}},
      {"\xFE\xFF\0a\0\n"s, {SizeTier::Normal, 1}},
      {"\xFF\xFE" "a\0\n"s, {SizeTier::Normal, std::nullopt}},  // UTF-16 content of odd length
  };
  int i = 0;
  for (const auto& c : cases) {
    // i is already advanced when a failure prints it, so a printed 1 means the file f0.
    const std::string path = put("f" + std::to_string(i++), c.bytes);
    EXPECT_EQ(classify_text_tier(path, c.bytes.size(), limits), c.want) << i;
  }
}

TEST_F(SizeTierTest, ManyLinesAcrossChunks) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "line " + std::to_string(i) + "\n";  // ~3.5 MB, 4 chunks
  const std::string path = put("many", text);
  // Exactly 300000 lines still fit the limit; lowering it by one below gives Large, and the count
  // is then dropped.
  EXPECT_EQ(classify_text_tier(path, text.size(), TierLimits{1 << 24, 300000, 1u << 31}),
            (TierDecision{SizeTier::Normal, 300000}));
  EXPECT_EQ(classify_text_tier(path, text.size(), TierLimits{1 << 24, 299999, 1u << 31}),
            (TierDecision{SizeTier::Large, std::nullopt}));
}

TEST_F(SizeTierTest, NonRegularFilesGetNoCount) {
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  const std::string fifo = (tmp_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(classify_text_tier(fifo, 0, TierLimits{}), (TierDecision{SizeTier::Normal, std::nullopt}));
  EXPECT_EQ(classify_text_tier(tmp_.string(), 4096, TierLimits{}), (TierDecision{SizeTier::Normal, std::nullopt}));
}

TEST(MagicTable, RowsAndOffsets) {
  struct Case {
    std::string head;
    const char* id;
  };
  // Some rows match at an offset: WEBP and WAVE at byte 8, ftyp at byte 4. That is why "WAVE" at
  // the start finds nothing, while any eight bytes before it will do. A head shorter than the
  // signature does not match: SQLite's includes the closing zero byte, so 15 characters are not
  // enough.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n....", "png"},
      {"\xFF\xD8\xFF\xE0", "jpeg"},
      {"GIF87a", "gif"},
      {"GIF89a", "gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "webp"},
      {"XXXXYYYYWAVEfmt "s, "wav"},
      {"WAVE", nullptr},
      {"PK\x03", nullptr},
      {"PK\x03\x04", "zip"},
      {"MZ\x90\0"s, "pe"},
      {"SQLite format 3\0"s, "sqlite"},
      {"SQLite format 3"s, nullptr},
      {"\0\0\0\x18" "ftypisom"s, "mp4"},
      {"\0\x01\0\0\0"s, "ttf"},
      {"\xFD" "7zXZ\0"s, "xz"},
      {"\x7F" "ELF"s, "elf"},
      {"{\\rtf1", "rtf"},
      {"hello", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto m = lookup_magic(c.head);
    if (!c.id) EXPECT_FALSE(m) << c.head;
    else {
      // Must stop this test on failure, because the next line dereferences m.
      ASSERT_TRUE(m) << c.id;
      EXPECT_EQ(m->id, c.id);
    }
  }
  auto pe = lookup_magic("MZ");
  EXPECT_EQ(pe->label, "Windows 程序（exe/dll）");
  EXPECT_EQ(pe->category, MagicCategory::Executable);
  EXPECT_EQ(lookup_magic("GIF87a"), lookup_magic("GIF89a"));
}

TEST(PathFileName, LastComponentOrTheWholePath) {
  // A trailing slash or "/." is skipped, but "/" and a path ending in ".." have no last name and
  // come back whole. The byte \xff is not UTF-8 and is replaced by U+FFFD, written here as EF BF
  // BD.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/a.txt", "a.txt"}, {"/home/u/dir/", "dir"}, {"/", "/"},          {"a.txt", "a.txt"},
      {"/home/..", "/home/.."},   {"/home/u/.", "u"},      {"/x/\xff.txt", "\xEF\xBF\xBD.txt"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(path_file_name(path), name) << path;
}

}  // namespace
}  // namespace kl::testing
