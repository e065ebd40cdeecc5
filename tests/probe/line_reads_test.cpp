/*
 * Exercises reading lines out of files by byte offset, by line number and from the end. The lowest
 * layer splits raw bytes into spans and finds the checkpoint to start from; above it,
 * read_lines_from, read_line_window and read_tail_lines work on a ProbeFile and share a read
 * budget of 8 MiB. Decoding comes after splitting, so the newline has to be matched in the file's
 * own encoding. A ProbeFile also remembers the state of the file when it was opened, and a later
 * change fails the read.
 */
#include "text/line_reads.hpp"

#include <gtest/gtest.h>

#include "probe/probe_files.hpp"
#include "text/line_index.hpp"

namespace kl {
namespace {

using testing::numbered_lines;
using namespace std::string_view_literals;
using namespace std::string_literals;

class LineReads : public testing::ProbeFiles {
 protected:
  // Without an encoding the source is detected from its content; a given encoding is used as it
  // stands.
  ProbeFile open(const std::string& path, std::optional<TextEncoding> enc = std::nullopt) {
    auto p = open_probe_source(path, enc);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return std::move(*p);
  }
};

// A span is the half-open byte range of a line without its newline. Only finished lines get one:
// "a\r\nb" gives {0, 2}, which keeps the CR and leaves out the b, since more of that line may
// still follow.
TEST(LineSpans, SplitsOnWholeNewlineUnits) {
  struct Case {
    std::string_view bytes, unit;
    int width;
    std::vector<LineSpan> spans;
  } cases[] = {
      {"a\nb\n", "\n", 1, {{0, 1}, {2, 3}}},
      {"a\r\nb", "\n", 1, {{0, 2}}},
      {"", "\n", 1, {}},
      {"a\0\n\0b\0"sv, "\n\0"sv, 2, {{0, 2}}},
      // 0A 00 at an odd offset is no newline.
      {"\0\n\0a\0"sv, "\n\0"sv, 2, {}},
      {"\0a\0\n"sv, "\0\n"sv, 2, {{0, 2}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_line_spans(c.bytes, c.unit, c.width), c.spans) << c.bytes.size();
}

TEST(LineSpans, NearestCheckpoint) {
  const std::vector<LineCheckpoint> cps{{1, 3}, {1000, 500}, {2000, 900}};
  EXPECT_EQ(nearest_checkpoint(cps, 1), (LineCheckpoint{1, 3}));
  EXPECT_EQ(nearest_checkpoint(cps, 999), (LineCheckpoint{1, 3}));
  EXPECT_EQ(nearest_checkpoint(cps, 1000), (LineCheckpoint{1000, 500}));
  EXPECT_EQ(nearest_checkpoint(cps, 5000), (LineCheckpoint{2000, 900}));
  EXPECT_EQ(nearest_checkpoint(cps, 0), (LineCheckpoint{1, 3}));
  EXPECT_EQ(nearest_checkpoint({}, 7), (LineCheckpoint{1, 0}));
}

TEST_F(LineReads, ReadLinesFromBoundaries) {
  const auto path = put("a.txt", "ab\ncd\n");
  ProbeFile p = open(path);
  // Offset 6 equals the file size and is a valid place to stand: an empty read at the end. One
  // byte further is an error.
  auto end = read_lines_from(p, 6, nullptr);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->at_eof);
  EXPECT_TRUE(end->spans.empty());
  auto past = read_lines_from(p, 7, nullptr);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, kBadOffsetText);

  ProbeFile u = open(put("u.txt",
                         "\xFF\xFE"
                         "a\0\n\0"s),
                     TextEncoding::Utf16Le);
  EXPECT_EQ(u.bom_length, 2u);
  // Offset 1 is inside the two-byte mark and offset 3 is between the halves of the letter a; a
  // read from either would pair the wrong bytes.
  for (std::uint64_t bad : {1, 3})
    EXPECT_EQ(read_lines_from(u, bad, nullptr).error().message, kBadOffsetText);
  auto ok = read_lines_from(u, 2, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->spans.size(), 1u);
  // Offsets include the mark: 2 bytes of mark and 4 bytes of line make 6.
  EXPECT_EQ(ok->next_offset, 6u);
}

TEST_F(LineReads, CancelledRead) {
  ProbeFile p = open(put("a.txt", "ab\n"));
  std::atomic<bool> flag{true};
  // The flag is already set, so the read has to notice it even for a file this small.
  auto r = read_lines_from(p, 0, &flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProbeIoKind::Interrupted);
  EXPECT_EQ(r.error().message, "操作已取消");
}

TEST_F(LineReads, OverlongLineHitsTheBudget) {
  // At 9 MiB the first line is over the 8 MiB budget on its own, so no choice of line count can
  // make it fit.
  std::string big(9 * 1048576, 'x');
  big += "\nend\n";
  ProbeFile p = open(put("big.txt", big));
  auto r = read_lines_from(p, 0, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kReadBudgetText);
  auto w = read_line_window(p, nullptr, 1, 10);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, kReadBudgetText);
  // The tail still answers the lines after it; only the over-long line itself is left out.
  auto t = read_tail_lines(p, 5);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->lines, std::vector<std::string>{"end"});
  EXPECT_TRUE(t->truncated);
  // A file that is one 9 MiB line has no whole line in its last 8 MiB.
  ProbeFile one = open(put("one.txt", std::string(9 * 1048576, 'y') + "\n"));
  auto none = read_tail_lines(one, 5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kReadBudgetText);
}

TEST_F(LineReads, WindowsKeepCrAndCountLines) {
  ProbeFile p = open(put("crlf.txt", "a\r\nb\r\nc"));
  auto w = read_line_window(p, nullptr, 1, 10);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->lines, (std::vector<std::string>{"a\r", "b\r", "c"}));
  EXPECT_TRUE(w->at_eof);
  EXPECT_EQ(w->next_line, 4u);
  auto past = read_line_window(p, nullptr, 9, 10);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->lines.empty());
  EXPECT_TRUE(past->at_eof);
  EXPECT_EQ(past->next_line, 3u);  // one past the last complete line

  ProbeFile q = open(put("lf.txt", "a\nb\n"));
  auto exact = read_line_window(q, nullptr, 1, 2);
  ASSERT_TRUE(exact);
  // The limit of two lines and the end of the file are reached together. The last break must not
  // be taken for the start of an empty third line.
  EXPECT_TRUE(exact->at_eof);
  EXPECT_EQ(exact->lines.size(), 2u);
  auto tail = read_tail_lines(q, 10);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lines, (std::vector<std::string>{"a", "b"}));
  // Getting fewer lines than asked is not truncation when the whole file was read.
  EXPECT_FALSE(tail->truncated);
}

TEST_F(LineReads, WindowFromCheckpoint) {
  const std::string text = numbered_lines(1, 3000);
  ProbeFile p = open(put("n.txt", text));
  auto index = scan_line_index(p, nullptr, {});
  ASSERT_TRUE(index);
  auto w = read_line_window(p, &*index, 1999, 3);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->lines, (std::vector<std::string>{"line 1999", "line 2000", "line 2001"}));
  EXPECT_EQ(w->next_line, 2002u);
}

TEST_F(LineReads, EncodingsAndMarks) {
  // UTF-16 LE with its mark: the mark is skipped.
  ProbeFile u = open(put("u16.txt",
                         "\xFF\xFE"
                         "a\0\n\0\x2D\x4E\n\0"s));
  // No encoding was passed, so the mark alone decides it.
  EXPECT_EQ(u.encoding, TextEncoding::Utf16Le);
  auto w = read_line_window(u, nullptr, 1, 5);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->lines, (std::vector<std::string>{"a", "中"}));
  auto t = read_tail_lines(u, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->lines, std::vector<std::string>{"中"});
  // Read as utf8, a UTF-8 mark shows as U+FEFF.
  ProbeFile b = open(put("bom.txt", "\xEF\xBB\xBFx\n"), TextEncoding::Utf8);
  // An explicit utf8 leaves the mark in the content, so its length is 0 and its three bytes belong
  // to the first line.
  EXPECT_EQ(b.bom_length, 0u);
  EXPECT_EQ(read_line_window(b, nullptr, 1, 1)->lines, std::vector<std::string>{"\xEF\xBB\xBFx"});
  // GB18030: 中文 and a four-byte character.
  ProbeFile g = open(put("gb.txt", "\xD6\xD0\xCE\xC4\n\x81\x30\x81\x30\n"), TextEncoding::Gbk);
  auto gw = read_line_window(g, nullptr, 1, 5);
  ASSERT_TRUE(gw);
  // The four bytes 81 30 81 30 are one GB18030 character, U+0080, which is C2 80 in UTF-8. A
  // decoder limited to two-byte GBK could not read them.
  EXPECT_EQ(gw->lines, (std::vector<std::string>{"中文", "\xC2\x80"}));
  EXPECT_FALSE(gw->lossy);
  // Invalid UTF-8 is replaced and marks the read lossy.
  ProbeFile bad = open(put("bad.txt", "a\xFF\n"), TextEncoding::Utf8);
  auto bw = read_line_window(bad, nullptr, 1, 1);
  EXPECT_TRUE(bw->lossy);
  // FF cannot occur in valid UTF-8; it becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(bw->lines[0], "a\xEF\xBF\xBD");
  // Odd UTF-16 content cannot give a tail.
  ProbeFile odd = open(put("odd.txt", "a\0b"s), TextEncoding::Utf16Le);
  EXPECT_EQ(read_tail_lines(odd, 1).error().message, "文件含不完整码元");
}

TEST_F(LineReads, JapaneseKoreanAndTraditionalChineseFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding enc;
    std::vector<std::string> lines;
  };
  // 表示 has the trail byte 5C ("\\"), ソ 5C too: neither splits or ends a line.
  const std::string sjis_line = "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67";  // 表示ソフト
  std::string sjis;
  for (int i = 0; i < 40; ++i) sjis += sjis_line + "\n";
  // Big5 also has trail bytes in the ASCII range, such as 72 in A6 72 and 40 in A5 40, so a lead
  // byte and its trail have to be decoded together.
  const std::vector<Case> cases = {
      {"sjis.txt", sjis, TextEncoding::ShiftJis, {"表示ソフト", "表示ソフト"}},
      {"big5.txt", std::string(40, ' ') + "\xA4\xA4\xA4\xE5\xA6\x72\xC5\xE9\xB4\xFA\xB8\xD5\n\xA5\x40\xAC\xC9\n",
       TextEncoding::Big5, {std::string(40, ' ') + "中文字體測試", "世界"}},
      {"euckr.txt", "\xC7\xD1\xB1\xB9\xBE\xEE \xB9\xAE\xC0\xE5\n\xBC\xAD\xBF\xEF\n", TextEncoding::EucKr,
       {"한국어 문장", "서울"}},
  };
  for (const auto& c : cases) {
    ProbeFile p = open(put(c.name, c.bytes), c.enc);
    // Two lines are asked for, which is why the 40-line Shift_JIS file expects just two.
    auto w = read_line_window(p, nullptr, 1, 2);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->lines, c.lines) << c.name;
    EXPECT_FALSE(w->lossy) << c.name;
  }
  // Detected from the head when no encoding is given.
  EXPECT_EQ(open(put("sjis-detect.txt", sjis)).encoding, TextEncoding::ShiftJis);
}

TEST_F(LineReads, TailGrowsItsWindow) {
  // 3 MiB of 100 KiB lines: 1 and 2 MiB are not enough for 40 lines, the whole content is.
  std::string text;
  // Each line is 102,401 bytes with its break, 3,072,030 in all: more than 2 MiB and less than the
  // 8 MiB budget.
  for (int i = 0; i < 30; ++i) text += std::string(102400, static_cast<char>('a' + i % 26)) + "\n";
  ProbeFile p = open(put("long.txt", text));
  auto t = read_tail_lines(p, 40);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->lines.size(), 30u);
  // Only 30 of the 40 lines exist, and the start of the file was reached, so nothing was cut off.
  EXPECT_FALSE(t->truncated);
}

TEST_F(LineReads, ChangedFileFailsTheRead) {
  const auto path = put("c.txt", "a\nb\n");
  ProbeFile p = open(path);
  std::ofstream(path, std::ios::app) << "c\n";
  auto w = read_line_window(p, nullptr, 1, 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "文件已被外部程序修改，请重新载入");
}

}  // namespace
}  // namespace kl
