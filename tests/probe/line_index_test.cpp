/*
 * Scans files for their line count and for checkpoints, pairs of a line number and the byte offset
 * where that line starts. Results are compared with a simple byte-by-byte count over the same
 * text. Checkpoints let a later read begin near its target line, which the UTF-16 test tries by
 * reading through the index it has just built.
 */
#include "text/line_index.hpp"

#include <gtest/gtest.h>

#include "probe/probe_files.hpp"
#include "text/line_reads.hpp"

namespace kl {
namespace {

using testing::numbered_lines;

class LineIndexScan : public testing::ProbeFiles {
 protected:
  // Keeps the opened source in probe_, so a test can check its mark length or read lines through
  // the index afterwards. The next scan replaces it.
  std::expected<LineIndex, ProbeIoError> scan(const std::string& bytes,
                                              std::optional<TextEncoding> enc = std::nullopt) {
    auto p = open_probe_source(put("i.txt", bytes), enc);
    EXPECT_TRUE(p);
    probe_ = std::move(*p);
    return scan_line_index(probe_, nullptr, {});
  }
  ProbeFile probe_;
};

// The checkpoints the naive way: every line start whose number is a multiple of 1000.
std::vector<LineCheckpoint> naive(const std::string& text, std::uint64_t base) {
  std::vector<LineCheckpoint> cps{{1, base}};
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++line;
    if (line % 1000 == 0 && i + 1 < text.size()) cps.push_back({line, base + i + 1});
  }
  return cps;
}

TEST_F(LineIndexScan, CountsAndCheckpoints) {
  struct Case {
    std::string text;
    std::uint64_t lines;
  } cases[] = {
      {"", 0},
      {numbered_lines(1, 1000), 1000},
      {numbered_lines(1, 1000).substr(0, numbered_lines(1, 1000).size() - 1), 1000},
      {numbered_lines(1, 1000) + "x", 1001},
      {numbered_lines(1, 25000, "\r\n"), 25000},
      {numbered_lines(1, 999), 999},
  };
  for (const auto& c : cases) {
    auto index = scan(c.text);
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->total_lines, c.lines);
    EXPECT_EQ(index->checkpoints, naive(c.text, 0)) << c.lines;
  }
  auto exact = scan(numbered_lines(1, 1000));
  ASSERT_EQ(exact->checkpoints.size(), 2u);
  EXPECT_EQ(exact->checkpoints[1].first, 1000u);
}

TEST_F(LineIndexScan, LongPiecesAndMarks) {
  // Several 1 MiB pieces with a checkpoint cut between two of them.
  std::string text = numbered_lines(1, 400000);
  auto index = scan("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(index);
  EXPECT_EQ(probe_.bom_length, 3u);
  EXPECT_EQ(index->total_lines, 400000u);
  // Offsets count from the start of the file, so the three mark bytes shift each checkpoint by 3.
  EXPECT_EQ(index->checkpoints, naive(text, 3));
}

TEST_F(LineIndexScan, Utf16) {
  std::string u;
  for (char c : numbered_lines(1, 2500)) {
    u.push_back(c);
    u.push_back('\0');
  }
  auto index = scan("\xFF\xFE" + u);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->total_lines, 2500u);
  ASSERT_EQ(index->checkpoints.size(), 3u);
  auto w = read_line_window(probe_, &*index, 2000, 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->lines, std::vector<std::string>{"line 2000"});
  // One extra byte leaves half a code unit at the end, and the scan fails instead of giving a
  // count.
  auto odd = scan("\xFF\xFE" + u + "x");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "UTF-16 文件含不完整码元");
}

TEST_F(LineIndexScan, CancelAndProgress) {
  auto p = open_probe_source(put("c.txt", numbered_lines(1, 5000)), std::nullopt);
  // The flag is set before the scan starts, so the result does not depend on timing.
  std::atomic<bool> flag{true};
  auto r = scan_line_index(*p, &flag, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProbeIoKind::Interrupted);
  // A short scan sends no progress in its first 200 ms.
  int calls = 0;
  auto ok = scan_line_index(*p, nullptr, [&](const IndexScanProgress&) { ++calls; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kl
