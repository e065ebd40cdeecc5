#include "text/edit_window.hpp"

#include <gtest/gtest.h>

#include "probe/probe_files.hpp"
#include "text/line_reads.hpp"

namespace kl {
namespace {

class EditWindows : public testing::ProbeFiles {
 protected:
  AppResult<EditWindowRead> window(const std::string& bytes, std::optional<std::uint64_t> start,
                                   std::optional<std::uint64_t> lines = std::nullopt,
                                   std::optional<std::uint64_t> max_bytes = std::nullopt,
                                   const LineIndex* index = nullptr) {
    auto p = open_probe_source(put("w.txt", bytes), TextEncoding::Utf8);
    EXPECT_TRUE(p);
    return read_edit_window_from(*p, index, start, lines, max_bytes);
  }
};

TEST_F(EditWindows, CrLfLinesLoseTheirCr) {
  auto w = window("a\r\nb\r\nc\n", 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, "a\nb\nc\n");
  EXPECT_EQ(w->window.eol, LineEnding::Crlf);
  EXPECT_EQ(w->window.line_count, 3u);
  EXPECT_TRUE(w->window.at_eof);
  EXPECT_EQ(w->window.end_byte, 8u);
  // A tie stays "lf"; the last line without a break keeps its CR and gets no LF.
  auto tie = window("a\r\nb\nc\r", 1);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->text, "a\nb\nc\r");
  EXPECT_EQ(tie->window.eol, LineEnding::Lf);
  EXPECT_EQ(tie->window.end_byte, tie->window.file_size);
}

TEST_F(EditWindows, EmptyFileAndRanges) {
  auto w = window("", 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->window.line_count, 0u);
  EXPECT_TRUE(w->window.at_eof);
  EXPECT_EQ(w->window.start_byte, 0u);
  EXPECT_EQ(w->window.end_byte, 0u);
  for (auto [bytes, start] : {std::pair<std::string, std::uint64_t>{"", 2}, {"a\nb\n", 3}}) {
    auto e = window(bytes, start);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, AppErrorKind::Io);
    EXPECT_EQ(e.error().message, "读取窗口失败：目标行超出文件范围");
  }
}

TEST_F(EditWindows, MaxBytesCutsAndClamps) {
  // 1,024 is the least budget: lines of 100 bytes + LF, nine fit (909 < 1024), the tenth not.
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(100, 'x') + "\n";
  auto w = window(text, 1, std::nullopt, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->window.line_count, 10u);  // 10 × 101 = 1010 < 1024
  EXPECT_TRUE(w->window.truncated);
  EXPECT_FALSE(w->window.at_eof);
  EXPECT_EQ(w->window.end_byte, 1010u);
  auto few = window(text, 2, 3);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->window.line_count, 3u);
  EXPECT_EQ(few->window.start_byte, 101u);
  // A first line longer than the budget.
  auto big = window(std::string(2000, 'y') + "\n", 1, std::nullopt, 1024);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, AppErrorKind::Unsupported);
  EXPECT_EQ(big.error().message,
            "第 1 行起的内容太长（单行超过 0 MB），无法分块显示；请用探查器查看");
  // The last line without a break fits exactly; a complete line needs one byte more.
  auto exact = window(std::string(1024, 'z'), 1, std::nullopt, 1024);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->window.line_count, 1u);
}

TEST_F(EditWindows, ALineOverTheReadBudgetEndsTheWindowBeforeIt) {
  // Line 4 holds more bytes than any read may gather (8 MiB).
  const std::string text =
      "a\nb\nc\n" + std::string(kReadBudget + 1, 'x') + "\nd\n";
  auto w = window(text, 2);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->text, "b\nc\n");
  EXPECT_EQ(w->window.line_count, 2u);
  EXPECT_TRUE(w->window.truncated);
  EXPECT_FALSE(w->window.at_eof);
  EXPECT_EQ(w->window.end_byte, 6u);
  // Starting at the long line: it alone does not fit.
  auto at = window(text, 4);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().kind, AppErrorKind::Unsupported);
  EXPECT_EQ(at.error().message,
            "第 4 行起的内容太长（单行超过 8 MB），无法分块显示；请用探查器查看");
  // Past it without an index: the long line cannot be stepped over.
  auto past = window(text, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, AppErrorKind::Io);
  EXPECT_EQ(past.error().message, std::string("读取窗口失败：").append(kReadBudgetText));
}

}  // namespace
}  // namespace kl
