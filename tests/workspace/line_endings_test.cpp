/*
 * Checks line-ending counts, and the profile built from them, against tables worked out by hand
 * and a slow bytewise count. CRLF counts as one ending, apart from a lone LF or CR. The commonest
 * ending is dominant, and lines ending otherwise are listed with number and text hash up to a cap,
 * while their total goes on counting.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/line_endings.hpp"

namespace kl {
namespace {

using namespace std::string_literals;

struct EolCase {
  std::string text;
  // In the order LF, CRLF, CR.
  EolCounts counts;
  LineEnding dominant;
  bool mixed;
  std::vector<MinorityLine> minority;  // hashes of the listed lines
  // The number of LFs, plus one if text follows the last of them. A lone CR starts no new line
  // here, so "a\rb\rc" is one line.
  std::uint64_t lines;
};

TEST(LineEndings, TableOfCases) {
  // Two rows are ties: one LF against one CR gives Lf, and one CRLF against one LF gives Crlf. In
  // the last row the odd line is empty, hence the hash of "".
  const std::vector<EolCase> cases = {
      {"", {0, 0, 0}, LineEnding::Lf, false, {}, 0},
      {"a\r\nb\nc\r\n", {1, 2, 0}, LineEnding::Crlf, true, {{fnv1a64("b"), 2, LineEnding::Lf}}, 3},
      {"a\nb\r", {1, 0, 1}, LineEnding::Lf, true, {{fnv1a64("b"), 2, LineEnding::Cr}}, 2},
      {"a\r\nb\n", {1, 1, 0}, LineEnding::Crlf, true, {{fnv1a64("b"), 2, LineEnding::Lf}}, 2},
      {"abc", {0, 0, 0}, LineEnding::Lf, false, {}, 1},
      {"a\n", {1, 0, 0}, LineEnding::Lf, false, {}, 1},
      {"\n", {1, 0, 0}, LineEnding::Lf, false, {}, 1},
      {"a\rb\rc", {0, 0, 2}, LineEnding::Cr, false, {}, 1},
      {"\r", {0, 0, 1}, LineEnding::Cr, false, {}, 1},
      {"x\r\n\r\n\n", {1, 2, 0}, LineEnding::Crlf, true, {{fnv1a64(""), 3, LineEnding::Lf}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_line_endings(c.text), c.counts);
    EolProfile p = eol_profile(c.text);
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_EQ(p.dominant, c.dominant);
    EXPECT_EQ(dominant_line_ending(c.text), c.dominant);
    EXPECT_EQ(p.minority, c.minority);
    EXPECT_EQ(p.minority_total, c.minority.size());
    EXPECT_EQ(summarize_eol_profile(p).mixed, c.mixed);
    EXPECT_EQ(count_lines(c.text), c.lines);
  }
}

TEST(LineEndings, FnvOfEmptyIsTheOffsetBasis) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  // The byte is mixed in by xor before the multiplication, which wraps at 64 bits.
  EXPECT_EQ(fnv1a64("b"), (0xcbf29ce484222325ULL ^ 'b') * 0x100000001b3ULL);
}

TEST(LineEndings, MinorityListIsCappedButTheTotalCounts) {
  // 130,000 CRLF lines and 120,000 LF lines: CRLF dominates.
  std::string text;
  for (int i = 0; i < 130000; ++i) text += "w\r\n";
  for (int i = 0; i < 120000; ++i) text += std::to_string(i) + "\n";
  EolProfile p = eol_profile(text);
  EXPECT_EQ(p.dominant, LineEnding::Crlf);
  EXPECT_EQ(p.minority.size(), kMaxListedMinority);
  EXPECT_EQ(p.minority_total, 120000u);
  EXPECT_EQ(p.minority.front().line, 130001u);
  EXPECT_EQ(p.minority.front().hash, fnv1a64("0"));
  EolProfileSummary s = summarize_eol_profile(p);
  EXPECT_EQ(s.minority.size(), 50u);
  EXPECT_EQ(s.minority_total, 120000u);
  EXPECT_EQ(s.minority[49].line, 130050u);
  EXPECT_EQ(p.minority.size(), kMaxListedMinority);  // the profile is left intact
}

TEST(LineEndings, VectorCountsAgreeWithBytewiseCounting) {
  // Endings at every offset around the 32-byte blocks and the 255-block fold.
  std::string text;
  unsigned seed = 7;
  for (int i = 0; i < 300000; ++i) {
    // Unsigned arithmetic wraps, and the seed is fixed, so each run gets the same text. On average
    // two characters in seven are a CR or an LF.
    seed = seed * 1103515245 + 12345;
    int r = (seed >> 16) % 7;
    text += r == 0 ? '\n' : r == 1 ? '\r' : 'a';
  }
  // 31 and 33 lie on either side of one block, and 8191 = 255 × 32 + 31 passes one fold with 31
  // bytes left over.
  for (std::size_t cut : {text.size(), text.size() - 1, std::size_t(33), std::size_t(31), std::size_t(8191)}) {
    std::string_view t(text.data(), cut);
    EolCounts slow;
    std::uint64_t lf = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\n') {
        // Counts the LF inside a CRLF as well, because count_byte knows nothing of pairs.
        ++lf;
        if (i > 0 && t[i - 1] == '\r') ++slow.crlf;
        else ++slow.lf;
      } else if (t[i] == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')) {
        // Reached only when no LF follows; a pair is counted at its LF instead. A CR at the cut
        // counts as a lone one.
        ++slow.cr;
      }
    }
    EXPECT_EQ(count_line_endings(t), slow) << cut;
    EXPECT_EQ(count_byte(t, '\n'), lf) << cut;
  }
}

}  // namespace
}  // namespace kl
