#include "text/search_matcher.hpp"

#include <gtest/gtest.h>

namespace kl {
namespace {

struct MatchCase {
  std::string_view pattern;
  bool regex;
  bool case_sensitive;
  std::string_view line;
  std::uint32_t count;
  std::vector<std::uint32_t> columns;
};

TEST(SearchMatcher, MatchesAndColumns) {
  const MatchCase cases[] = {
      // Empty matches: one character on after each, none where the previous match ended.
      {"x*", true, true, "abc", 4, {0, 1, 2, 3}},
      {"a*", true, true, "aab", 2, {0, 3}},
      {"", true, true, "", 1, {0}},
      // Literals never overlap.
      {"aa", false, true, "aaaa", 2, {0, 2}},
      {"aa", false, false, "AaAa", 2, {0, 2}},
      // Columns count characters: astral and CJK characters are one each, a tab is one.
      {"b",
       false,
       true,
       "\xF0\x9F\x98\x80"
       "b\t中b",
       2,
       {1, 4}},
      {"b",
       true,
       true,
       "\xF0\x9F\x98\x80"
       "b\t中b",
       2,
       {1, 4}},
      // The folded literal: İ lowers to two characters yet counts as one of the line.
      {"abc", false, false, "İabc ABC Abc", 3, {1, 5, 9}},
      {"i\xCC\x87", false, false, "xİ", 1, {1}},
      {"ΣΑΣ", false, false, "σας ΣΑΣ", 2, {0, 4}},
      // Anchors belong to the line.
      {"^a|b$", true, true, "ab", 2, {0, 1}},
      // Unicode classes: full-width and Arabic-Indic digits, CJK word characters, ideographic
      // space.
      {R"(\d+)", true, true, "1２٣x", 1, {0}},
      {R"(\w+)", true, true, "中文 ab", 2, {0, 3}},
      {R"(\s)", true, true, "a\u3000b", 1, {1}},
      {R"([\d])", true, true, "٣", 1, {0}},
      {R"(\\d)", true, true, "\\d", 1, {0}},
      {R"(\Q\d\E)", true, true, "\\d 5", 1, {0}},
      // Case-insensitive regex.
      {"straße", true, false, "STRAßE", 1, {0}},
      {"none", false, true, "other", 0, {}},
  };
  for (const auto& c : cases) {
    auto m = prepare_search_matcher(c.pattern, c.regex, c.case_sensitive);
    ASSERT_TRUE(m) << c.pattern << ": " << m.error().message;
    auto r = match_probe_line(*m, c.line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, c.count) << c.pattern << " on " << c.line;
    EXPECT_EQ(r->columns, c.columns) << c.pattern << " on " << c.line;
  }
}

TEST(SearchMatcher, ManyMatchesKeep256Columns) {
  auto m = prepare_search_matcher("x", false, true);
  auto r = match_probe_line(*m, std::string(300, 'x'));
  EXPECT_EQ(r->count, 300u);
  EXPECT_EQ(r->columns.size(), 256u);
  EXPECT_EQ(r->columns.back(), 255u);
}

TEST(SearchMatcher, CancelIsSeenBetweenMatches) {
  std::atomic<bool> flag{true};
  for (bool regex : {true, false}) {
    auto m = prepare_search_matcher(regex ? "x*" : "x", regex, true);
    EXPECT_FALSE(match_probe_line(*m, std::string(5000, 'x'), &flag)) << regex;
  }
}

TEST(SearchMatcher, BadExpressions) {
  auto bad = prepare_search_matcher("(abc", true, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Invalid);
  EXPECT_TRUE(bad.error().message.starts_with("正则表达式无效：")) << bad.error().message;
  auto huge = build_search_regex(std::string(65537, 'a'), true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "搜索表达式超过 64 KiB 上限");
  // A program past 8 MiB is refused, not built.
  auto blowup = build_search_regex(R"(\w{1000}\w{1000}\w{1000})", true);
  ASSERT_FALSE(blowup);
  EXPECT_TRUE(blowup.error().message.starts_with("正则表达式无效：")) << blowup.error().message;
}

TEST(SearchMatcher, PerlClassRewrite) {
  EXPECT_EQ(unicode_perl_classes(R"(\d\D)"), R"(\p{Nd}\P{Nd})");
  EXPECT_EQ(unicode_perl_classes(R"([\d_])"), R"([\p{Nd}_])");
  EXPECT_EQ(unicode_perl_classes(R"([]\d])"), R"([]\p{Nd}])");
  EXPECT_EQ(unicode_perl_classes(R"([[:alpha:]\d])"), R"([[:alpha:]\p{Nd}])");
  EXPECT_EQ(unicode_perl_classes(R"(\bx\B)"), R"(\bx\B)");
  EXPECT_EQ(unicode_perl_classes(R"([\W])"), R"([\W])");
}

TEST(SearchMatcher, Previews) {
  EXPECT_EQ(build_hit_preview("a\tb"), "a b");
  const std::string four_hundred(400, 'x');
  EXPECT_EQ(build_hit_preview(four_hundred), four_hundred);
  std::string long_line;
  for (int i = 0; i < 401; ++i) long_line += "中";
  std::string expect;
  for (int i = 0; i < 400; ++i) expect += "中";
  EXPECT_EQ(build_hit_preview(long_line), expect + "…");
}

// A hit at the end of a long line is listed in a preview that shows it; one near the start keeps
// the line's first characters.
TEST(SearchMatcher, HitViewShowsTheFirstMatch) {
  auto matcher = prepare_search_matcher("needle", false, true);
  ASSERT_TRUE(matcher.has_value());
  struct Case {
    std::string line;
    std::string preview;
    std::vector<std::uint32_t> columns;
  };
  const std::string a900(900, 'a'), a1000(1000, 'a'), a400(400, 'a'), a80(80, 'a');
  std::string cjk;
  for (int i = 0; i < 600; ++i) cjk += "中";
  std::string cjk80;
  for (int i = 0; i < 80; ++i) cjk80 += "中";
  const std::vector<Case> cases = {
      // near the start: the line's first 400 characters, columns unchanged
      {"xx needle yy", "xx needle yy", {3}},
      {std::string(300, 'a') + "needle", std::string(300, 'a') + "needle", {300}},
      // far right: "…", 80 characters before the match, the match, the rest
      {a900 + "needle", "…" + a80 + "needle", {81}},
      // a second match still in the window moves with it; the line goes on past the window
      {a900 + "needle" + "b" + "needle" + a1000,
       "…" + a80 + "needle" + "b" + "needle" + std::string(400 - 80 - 13, 'a') + "…",
       {81, 88}},
      // characters, not bytes, and a tab as one space
      {cjk + "\tneedle", "…" + cjk80.substr(0, 79 * 3) + " needle", {81}},
      // the match at 361 has no room before the 400th character: shown in a window too
      {std::string(361, 'a') + "needle" + a400,
       "…" + a80 + "needle" + std::string(400 - 86, 'a') + "…",
       {81}},
  };
  for (const auto& c : cases) {
    auto m = match_probe_line(*matcher, c.line);
    ASSERT_TRUE(m.has_value());
    const HitView v = build_hit_view(c.line, m->columns);
    EXPECT_EQ(v.preview, c.preview) << c.line.size();
    EXPECT_EQ(v.columns, c.columns) << c.line.size();
  }
}

TEST(SearchMatcher, FoldLower) {
  EXPECT_EQ(fold_lower("ABC İ ΟΔΟΣ"), "abc i\xCC\x87 οδος");
  EXPECT_EQ(fold_lower("Σ"), "σ");
}

}  // namespace
}  // namespace kl
