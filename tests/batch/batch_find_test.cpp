// Batch find: the matcher rules, the hit records, the walk's order, skips and counters.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/batch/batch_find.hpp"
#include "services/batch/batch_walk.hpp"
#include "workspace/temp_dir.hpp"

namespace kl::testing {
namespace {

// Builds a matcher that is expected to compile. On failure it records the error and returns an
// empty matcher, so the calling test goes on without reading a value that is not there.
BatchMatcher matcher(std::string_view pattern, bool regex, bool case_sensitive = true,
                     bool whole = false) {
  auto m = build_batch_matcher(pattern, regex, case_sensitive, whole);
  EXPECT_TRUE(m) << pattern << ": " << m.error();
  return m ? *m : BatchMatcher{};
}

// The fields of a match that the tests compare; the path is left out because hits() searches text
// in memory.
struct Hit {
  std::uint32_t line, col;
  std::string preview, match;
  bool operator==(const Hit&) const = default;
};
// Lets GoogleTest print a readable hit when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Hit& h) {
  return o << h.line << ":" << h.col << " [" << h.preview << "] [" << h.match << "]";
}

// Runs find_matches on one text, with no files or walk involved. The truncated flag is dropped
// here, so tests that need it call find_matches themselves.
std::vector<Hit> hits(std::string_view text, const BatchMatcher& m, std::size_t limit = 20000) {
  std::vector<Hit> out;
  for (const auto& h : find_matches("p", text, m, limit).matches)
    out.push_back({h.line, h.col, h.preview, h.match_text});
  return out;
}

TEST(BatchMatcher, FailuresAndLiteralEscaping) {
  EXPECT_EQ(build_batch_matcher("", false, true, false).error(), "搜索内容不能为空");
  EXPECT_TRUE(build_batch_matcher("", true, true, false));  // the empty expression is accepted
  const auto bad = build_batch_matcher("a(", true, true, false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("正则无效：")) << bad.error();
  // A program beyond 64 MiB is refused as an invalid expression.
  std::string big;
  // The pattern is only 7000 characters long, but its counted repeats expand to a million single
  // steps.
  for (int i = 0; i < 1000; ++i) big += ".{1000}";
  const auto huge = build_batch_matcher(big, true, true, false);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "正则无效：pattern too large - compile failed");
  // Literal: every character stands for itself, in both case modes.
  EXPECT_EQ(hits("axb a.b", matcher("a.b", false)), (std::vector<Hit>{{1, 5, "axb a.b", "a.b"}}));
  EXPECT_EQ(hits("axb A.B", matcher("a.b", false, false)),
            (std::vector<Hit>{{1, 5, "axb A.B", "A.B"}}));
  EXPECT_EQ(hits("(x)+ [y]", matcher("[y]", false)).size(), 1u);
}

TEST(BatchMatcher, CaseFoldingIsUnicode) {
  EXPECT_EQ(hits("ÄRGER ärger", matcher("ärger", false, false)).size(), 2u);
  EXPECT_EQ(hits("ÄRGER ärger", matcher("ärger", false, true)).size(), 1u);
  // The pattern ends in the final sigma ς and the text in Σ, so this matches only if folding joins
  // all the forms of that letter.
  EXPECT_EQ(hits("ΣΊΣΥΦΟΣ", matcher("σίσυφος", true, false)).size(), 1u);
}

TEST(BatchMatcher, PerlClassesAreUnicode) {
  EXPECT_EQ(hits("中文 abc", matcher(R"(\w+)", true)),
            (std::vector<Hit>{{1, 1, "中文 abc", "中文"}, {1, 4, "中文 abc", "abc"}}));
  EXPECT_EQ(hits("x٣y", matcher(R"(\d)", true)).size(), 1u);         // Arabic-Indic three
  EXPECT_EQ(hits("a\u3000b", matcher(R"(a\sb)", true)).size(), 1u);  // ideographic space
  EXPECT_EQ(hits("中x", matcher(R"([\w]+)", true)).size(), 1u);      // inside a class too
  EXPECT_EQ(hits("中文", matcher(R"(\W)", true)).size(), 0u);
}

TEST(BatchMatcher, DotAndAnchors) {
  // "." does not cross a line feed; ^ and $ anchor at the ends of the whole text.
  EXPECT_EQ(hits("ab\ncd", matcher("b.c", true)).size(), 0u);
  // A match across a line break is reported on the line where it starts. The preview is that line
  // alone, while the match text keeps the break.
  EXPECT_EQ(hits("ab\ncd", matcher(R"(b\nc)", true)), (std::vector<Hit>{{1, 2, "ab", "b\nc"}}));
  EXPECT_EQ(hits("ab\nab", matcher("^ab", true)).size(), 1u);
  EXPECT_EQ(hits("ab\nab", matcher("ab$", true)), (std::vector<Hit>{{2, 1, "ab", "ab"}}));
}

// Where Hyperscan passes over the texts it finds nothing in, the hits are those of the engine
// alone, texts with and without a match alike.
TEST(BatchMatcher, PrefilterChangesNoHit) {
  // The last text is the Kelvin sign U+212A, which folds to k. A prefilter that knew only ASCII
  // case pairs would pass over it and lose a hit.
  const std::vector<std::string> texts = {"ab\nab",   "ab\n",       "x٣y 2026-01-02", "ΣΊΣΥΦΟΣ",
                                          "K kelvin", "中文 abc\r\n", "",              "\xE2\x84\xAA"};
  const std::vector<std::pair<std::string, bool>> patterns = {
      {"ab$", true},  {"^ab", true},    {R"(\d{4}-\d\d)", true}, {"σίσυφος", true},
      {"k", false},   {R"(\bab)", true}, {R"(\w+$)", true},       {"b.c", true},
      {"KELVIN", false}};
  for (const auto& [p, regex] : patterns)
    for (const bool cased : {true, false}) {
      BatchMatcher with = matcher(p, regex, cased);
      BatchMatcher without = with;
      // Only the copy loses its prefilter, so both matchers come from the same build and differ in
      // nothing else.
      without.prefilter.reset();
      for (const std::string& t : texts)
        EXPECT_EQ(hits(t, with), hits(t, without)) << p << " on " << t;
    }
}

// A text of two characters has three positions, the last one behind its end. In "aab", a* takes
// "aa" up to column 3, so the empty match there is dropped and the next hit is the one at column
// 4.
TEST(BatchFindHits, EmptyMatchesOnePerPosition) {
  const std::vector<Hit> three{{1, 1, "ab", ""}, {1, 2, "ab", ""}, {1, 3, "ab", ""}};
  EXPECT_EQ(hits("ab", matcher("x*", true)), three);
  EXPECT_EQ(hits("ab", matcher("", true)), three);
  EXPECT_EQ(hits("ab", matcher("x*", true), 2).size(), 2u);
  // After a match, an empty match where it ended is not another hit.
  EXPECT_EQ(hits("aab", matcher("a*", true)),
            (std::vector<Hit>{{1, 1, "aab", "aa"}, {1, 4, "aab", ""}}));
}

// In "中文ab ab" the second hit is at column 6, where counting bytes would give 10.
TEST(BatchFindHits, LinesColumnsAndPreviews) {
  // Several hits on one line; columns count characters.
  EXPECT_EQ(
      hits("中文ab ab\nab", matcher("ab", false)),
      (std::vector<Hit>{{1, 3, "中文ab ab", "ab"}, {1, 6, "中文ab ab", "ab"}, {2, 1, "ab", "ab"}}));
  // CRLF: no trailing CR in the preview; lone CRs do not end lines.
  EXPECT_EQ(hits("x\r\n  ab\r\n", matcher("ab", false)), (std::vector<Hit>{{2, 3, "  ab", "ab"}}));
  // The lone CR counts as a character, which puts ab at column 3. The CR at the end is cut from
  // the preview although no line feed follows it.
  EXPECT_EQ(hits("x\rab\r", matcher("ab", false)), (std::vector<Hit>{{1, 3, "x\rab", "ab"}}));
  // Previews keep 200 characters, matched texts 100.
  const std::string long_line = std::string(150, 'z') + "中" + std::string(100, 'q');
  // The line has only 100 q, one fewer than this pattern needs.
  auto h = hits(long_line, matcher("q{101}", true));
  ASSERT_EQ(h.size(), 0u);
  h = hits(long_line, matcher("中q+", true));
  ASSERT_EQ(h.size(), 1u);
  // 150 z, one 中 and 49 q make up the 200 characters. A limit in bytes would cut two q earlier, as
  // 中 takes three bytes.
  EXPECT_EQ(h[0].preview, std::string(150, 'z') + "中" + std::string(49, 'q'));
  EXPECT_EQ(h[0].match, "中" + std::string(99, 'q'));
  EXPECT_EQ(h[0].col, 151u);
}

TEST(BatchFindHits, WholeWordOnlyForLiterals) {
  struct Case {
    std::string text;
    std::size_t literal, regex;
  };
  // The whole-word flag has no effect on an expression. For literals, a letter, digit or
  // underscore of ASCII next to the hit rules it out, but 中 does not, even though \w matches 中 in
  // an expression.
  for (const auto& c :
       std::vector<Case>{{"ab cd", 1, 1}, {"中ab中", 1, 1}, {"xab", 0, 1}, {"ab_1", 0, 1}}) {
    EXPECT_EQ(hits(c.text, matcher("ab", false, true, true)).size(), c.literal) << c.text;
    EXPECT_EQ(hits(c.text, matcher("ab", false, false, true)).size(), c.literal) << c.text;
    EXPECT_EQ(hits(c.text, matcher("ab", true, true, true)).size(), c.regex) << c.text;
  }
}

TEST(BatchFindHits, TruncatedOnlyWhenAnotherHitExists) {
  const auto m = matcher("a", false);
  // Hits that fill the limit exactly are not truncated; the search has to find a third one before
  // it may say so.
  auto r = find_matches("p", "aa", m, 2);
  EXPECT_EQ(r.matches.size(), 2u);
  EXPECT_FALSE(r.truncated);
  r = find_matches("p", "aaa", m, 2);
  EXPECT_EQ(r.matches.size(), 2u);
  EXPECT_TRUE(r.truncated);
}

TEST(BatchLimits, HitLimitAndIgnoredList) {
  const std::uint32_t zero = 0, many = 50000, some = 7;
  // No limit given means 2000; a given one is clamped to the range 1 to 20000.
  EXPECT_EQ(batch_limit(nullptr), 2000u);
  EXPECT_EQ(batch_limit(&zero), 1u);
  EXPECT_EQ(batch_limit(&many), 20000u);
  EXPECT_EQ(batch_limit(&some), 7u);
  // Names are trimmed, "a/b" and ".." are dropped and a repeated name is kept once. ".git" is put
  // in front unless the list already has it, in which case it keeps its place.
  EXPECT_EQ(ignored_dirs_with_git(
                std::vector<std::string>{" node_modules ", "a/b", "..", "build", "build"}),
            (std::vector<std::string>{".git", "node_modules", "build"}));
  EXPECT_EQ(ignored_dirs_with_git(std::nullopt),
            (std::vector<std::string>{".git", "node_modules", "target", ".svn", "dist"}));
  // An empty list means the defaults, so it does not switch the skipping off.
  EXPECT_EQ(ignored_dirs_with_git(std::vector<std::string>{}), ignored_dirs_with_git(std::nullopt));
  EXPECT_EQ(ignored_dirs_with_git(std::vector<std::string>{"x", ".git"}),
            (std::vector<std::string>{"x", ".git"}));
}

class BatchFindWalk : public TempDirTest {
 protected:
  // Creates the parent folders first, since rel may lie several levels deep.
  std::string mk(const std::string& rel, const std::string& bytes) {
    fs::create_directories((tmp_ / rel).parent_path());
    return put(rel, bytes);
  }
  // Searches the fixture's folder, for a literal unless regex is set. A failed run is recorded and
  // gives an empty result, so the checks that follow still run.
  BatchFindResult find(std::string_view pattern, std::uint32_t limit = 2000,
                       std::optional<std::vector<std::string>> ignored = std::nullopt,
                       bool regex = false) {
    auto r = run_batch_find(tmp_.string(), matcher(pattern, regex), limit,
                            ignored_dirs_with_git(ignored));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : BatchFindResult{};
  }
  std::vector<std::string> rel_paths(const BatchFindResult& r) {
    std::vector<std::string> out;
    // Cuts off the root and the slash behind it, which relies on each path starting with the root
    // as passed in.
    for (const auto& h : r.matches) out.push_back(h.path.substr(tmp_.string().size() + 1));
    return out;
  }
};

TEST_F(BatchFindWalk, ByteOrderDepthFirst) {
  // Byte order puts capitals before the underscore and the underscore before small letters. The
  // folder "a" sorts before "a.txt", and all it holds is reported before the walk moves on.
  for (const char* p : {"a/x.txt", "B.txt", "_u.txt", "Z/y.txt", "a.txt", "a/b/z.txt", "ab.txt"})
    mk(p, "hit");
  const auto r = find("hit");
  EXPECT_EQ(rel_paths(r), (std::vector<std::string>{"B.txt", "Z/y.txt", "_u.txt", "a/b/z.txt",
                                                    "a/x.txt", "a.txt", "ab.txt"}));
  EXPECT_EQ(r.files_scanned, 7u);
  EXPECT_EQ(r.files_skipped, 0u);
}

TEST_F(BatchFindWalk, SkipsAndCounters) {
  mk("keep.txt", "hit");
  mk(".git/in-git.txt", "hit");
  mk("node_modules/m.txt", "hit");
  mk("build/b.txt", "hit");
  // Ignored names are compared with case, so "build" is left out while "Build" is walked.
  mk("Build/c.txt", "hit");
  mk("x.quorvel-bak-1.txt", "hit");
  mk("bin.dat", std::string("hit\0", 4));
  // The zero byte comes after more than 9000 others and does not make this file binary, unlike the
  // one at the fourth byte of bin.dat.
  mk("late-zero.txt", "hit" + std::string(9000, 'x') + std::string(1, '\0'));
  // UTF-16 text is full of zero bytes, yet this file is searched: it starts with the byte order
  // mark FF FE.
  mk("utf16.txt", std::string("\xFF\xFEh\0i\0t\0", 8));
  // 81 opens a two-byte GBK character, but 20 cannot be its second byte, so decoding fails and the
  // file is skipped with a message.
  mk("bad-gbk.txt", "hit \x81\x20\n");
  fs::create_symlink(tmp_ / "keep.txt", tmp_ / "link.txt");
  fs::create_symlink(tmp_ / "Build", tmp_ / "linkdir");
  ::mkfifo((tmp_ / "fifo").c_str(), 0600);
  ::testing::internal::CaptureStderr();
  const auto r =
      find("hit", 2000, std::vector<std::string>{" node_modules ", "a/b", "..", "build", "build"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rel_paths(r),
            (std::vector<std::string>{"Build/c.txt", "keep.txt", "late-zero.txt", "utf16.txt"}));
  // The four files with hits are the only ones scanned. Ignored folders, links, the fifo and the
  // file with "-bak-" in its name appear in neither counter.
  EXPECT_EQ(r.files_scanned, 4u);
  EXPECT_EQ(r.files_skipped, 2u);  // the binary file and the undecodable one
  EXPECT_EQ(
      err, "[批量搜索] 跳过「" + (tmp_ / "bad-gbk.txt").string() +
               "」：无法按 GBK 解码（含非法的 GBK 字节序列）—— 含非法字节，已跳过，原文件未改动\n");
}

TEST_F(BatchFindWalk, SizeLimitIsEightMiB) {
  std::string exact(kBatchMaxFileBytes, 'f');
  // Replaces three bytes with three, so the file stays exactly at the limit while over.txt is one
  // byte past it.
  exact.replace(100, 3, "hit");
  mk("exact.txt", exact);
  mk("over.txt", exact + "f");
  const auto r = find("hit");
  EXPECT_EQ(rel_paths(r), (std::vector<std::string>{"exact.txt"}));
  EXPECT_EQ(r.files_scanned, 1u);
  EXPECT_EQ(r.files_skipped, 1u);
}

TEST_F(BatchFindWalk, LimitAcrossFiles) {
  mk("1.txt", "a a");
  mk("2.txt", "none");
  mk("3.txt", "a a");
  auto r = find("a", 2);
  EXPECT_EQ(r.matches.size(), 2u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.files_scanned, 3u);  // the walk went on through 2.txt and stopped at 3.txt
  fs::remove(tmp_ / "3.txt");
  // The two hits in 1.txt now fill the limit exactly and no other hit exists, so nothing was cut.
  r = find("a", 2);
  EXPECT_FALSE(r.truncated);
  // The limit reached in the middle of a later file.
  mk("3.txt", "a a a");
  // Two hits come from 1.txt and two of the three in the new 3.txt, so the cut falls inside a
  // file.
  r = find("a", 4);
  EXPECT_EQ(r.matches.size(), 4u);
  EXPECT_TRUE(r.truncated);
}

TEST_F(BatchFindWalk, ManyFilesKeepWalkOrder) {
  // More files than one parallel batch: the order and the cut are those of a single walk.
  std::vector<std::string> expect;
  for (int i = 0; i < 700; ++i) {
    char name[32];
    // The zero-padded numbers make plain string order equal to walk order, which the is_sorted
    // check below relies on.
    std::snprintf(name, sizeof name, "d%02d/f%04d.txt", i % 13, i);
    mk(name, i % 3 ? "x hit" : "nothing");
  }
  auto r = find("hit", 300);
  ASSERT_EQ(r.matches.size(), 300u);
  EXPECT_TRUE(r.truncated);
  auto paths = rel_paths(r);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  r = find("hit", 20000);
  // Every third file has no hit, which is 234 of the 700 and leaves 466.
  EXPECT_EQ(r.matches.size(), 466u);
  EXPECT_EQ(r.files_scanned, 700u);
  EXPECT_FALSE(r.truncated);
}

TEST_F(BatchFindWalk, ManyHitsPerFileCutWhereASingleWalkCuts) {
  std::string many;
  for (int k = 0; k < 100; ++k) many += "hit\n";
  // Starting at 100 keeps all the numbers three digits wide, so the files are walked in numeric
  // order.
  for (int i = 0; i < 60; ++i) mk("f" + std::to_string(100 + i) + ".txt", many);
  // With 100 hits in each of 60 files, these limits fall just before, on and after the end of a
  // file, in the middle of one, and on the full total.
  for (std::uint32_t limit : {1u, 99u, 100u, 2550u, 5999u, 6000u}) {
    const auto r = find("hit", limit);
    ASSERT_EQ(r.matches.size(), std::min<std::size_t>(limit, 6000)) << limit;
    EXPECT_EQ(r.truncated, limit < 6000) << limit;
    // A limit of 100 is filled by the first file, but the second must still be read to learn that
    // another hit exists, so two files count as scanned. With 99 the first file itself shows the
    // extra hit.
    EXPECT_EQ(r.files_scanned, limit < 6000 ? (limit / 100) + 1 : 60u) << limit;
    const auto& last = r.matches.back();
    EXPECT_EQ(last.path, (tmp_ / ("f" + std::to_string(100 + (limit - 1) / 100) + ".txt")).string()) << limit;
    EXPECT_EQ(last.line, (limit - 1) % 100 + 1) << limit;
  }
}

TEST_F(BatchFindWalk, RootErrorsAndRelativeRoot) {
  const auto m = matcher("x", false);
  EXPECT_EQ(run_batch_find("/no/such/dir", m, 10, {}).error(), "目录不存在：/no/such/dir");
  const std::string f = mk("f.txt", "x");
  EXPECT_EQ(run_batch_find(f, m, 10, {}).error(), "不是目录：" + f);
  const auto cwd = fs::current_path();
  fs::current_path(tmp_.parent_path());
  auto r = run_batch_find(tmp_.filename().string(), m, 10, {});
  // Restored before any assertion can end the test, as later tests share the working directory.
  fs::current_path(cwd);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->matches.size(), 1u);
  // The root was given as a relative name, yet the path equals the one that mk returned.
  EXPECT_EQ(r->matches[0].path, f);
}

TEST(BatchFindJson, KeyOrder) {
  BatchFindResult r;
  r.matches.push_back({"/p", "pre", "m", 2, 3});
  r.files_scanned = 1;
  // Compares the raw text, because parsing it first would hide the key order. Line and col come
  // before the preview here, unlike in the initialiser above.
  EXPECT_EQ(
      batch_find_json(r),
      R"({"matches":[{"path":"/p","line":2,"col":3,"preview":"pre","matchText":"m"}],"filesScanned":1,"filesSkipped":0,"truncated":false})");
}

}  // namespace
}  // namespace kl::testing
