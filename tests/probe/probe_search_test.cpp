/*
 * Drives probe searches through the dispatcher and checks the progress events they record, against
 * fixed answers or against a line-by-line match done in the test. The search helper starts a job,
 * joins the probe's jobs and returns the events carrying that job's id; hits then joins their hit
 * lists in event order. Totals are read from the last event, which is the one marked done. The
 * cancel test starts its job directly, because it has to act before the join.
 */
#include <gtest/gtest.h>

#include <random>

#include "probe/probe_fixture.hpp"
#include "text/search_matcher.hpp"

namespace kl {
namespace {

using testing::Json;

class ProbeSearch : public testing::ProbeApp {
 protected:
  // Runs a search to its end; the events of that job, the final one last.
  std::vector<Json> search(const Json& args) {
    // Only this job's events are parsed: a test of many searches would otherwise parse every
    // earlier job's hits again for each new one.
    const std::size_t before = event_count();
    Json id = ok("probe_search", args);
    EXPECT_TRUE(id.is_string());
    EXPECT_TRUE(id.get<std::string>().starts_with("search-"));
    // The command answers with an id while the job may still be running; reading events before
    // this join could miss the final one.
    probe_->join_all();
    std::vector<Json> out;
    // The id check still matters after `before`: a job started earlier and not yet joined can
    // record events during this search.
    for (auto& e : events("sm://probe-search-progress", before))
      if (e["jobId"] == id) out.push_back(e);
    // EXPECT with a guard, because gtest's ASSERT macros need a function returning void.
    EXPECT_FALSE(out.empty());
    if (!out.empty()) {
      EXPECT_EQ(out.back()["done"], true);
    }
    return out;
  }
  static std::vector<Json> hits(const std::vector<Json>& ev) {
    std::vector<Json> all;
    for (const auto& e : ev)
      for (const auto& h : e["hits"]) all.push_back(h);
    return all;
  }
};

TEST_F(ProbeSearch, HitsAreCappedButCounted) {
  std::string text;
  // Two matches a line: 5000 hit lines and 10000 matches, of which only the first 2000 lines are
  // sent with details. In "row 1 ab ab" the needles start at characters 6 and 9.
  for (int i = 1; i <= 5000; ++i) text += "row " + std::to_string(i) + " ab ab\n";
  const auto path = put("s.txt", text);
  auto ev = search({{"path", path}, {"pattern", "ab"}});
  const Json& last = ev.back();
  EXPECT_EQ(hits(ev).size(), 2000u);
  EXPECT_EQ(last["hitLines"], 5000);
  EXPECT_EQ(last["totalMatches"], 10000);
  EXPECT_EQ(last["scannedLines"], 5000);
  EXPECT_TRUE(last["error"].is_null());
  for (const auto& e : ev) EXPECT_LE(e["hits"].size(), 200u);
  Json first = hits(ev).front();
  EXPECT_EQ(first, Json::parse(R"({"line":1,"preview":"row 1 ab ab","columns":[6,9],"count":2})"));
}

// The search finds lines over a whole chunk at once and only counts past the sent hits; what it
// reports must be what matching every line on its own gives, whatever the pattern. The text is
// over one read chunk (1 MiB) long and has far more than 2,000 hit lines for most patterns.
TEST_F(ProbeSearch, ChunkSearchEqualsLineByLine) {
  const std::vector<std::string> tokens = {"ab",           "AB", "aB",     "abab", "x",   "İk",
                                           "\xE2\x84\xAA",  // Kelvin sign
                                           "2026-01-02",   "7",  "tab\tb", "数据", "😀",   "Straße",
                                           "ΣΑΣ",          "b",  "",       " ",    "a b", "end"};
  // A fixed seed gives the same text on each run, as the standard defines this generator's output.
  std::mt19937 rng(11);
  std::string lf;
  while (lf.size() < 1200000) {
    // Zero to six tokens, so some lines are empty and patterns such as "$" and "x*" must match
    // there too.
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) {
      if (i > 0) lf += ' ';
      lf += tokens[rng() % tokens.size()];
    }
    lf += '\n';
  }
  lf += "last ab";  // a last line without a line feed
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  struct Case {
    std::string pattern;
    bool regex;
    bool case_sensitive;
  };
  // Many of these behave differently over a whole chunk than on one line: b\s* and [^a]{3} could
  // run across a line feed, while b\z and (?-m)^a would anchor to the chunk's ends instead of each
  // line's.
  const std::vector<Case> cases = {
      {"ab", false, true},       {"AB", false, false},    {"ik", false, false},
      {"b a", false, false},     {"ΣΑΣ", false, false},   {R"(\d+)", true, true},
      {"x*", true, true},        {R"(b\s*)", true, true}, {R"(\w+$)", true, true},
      {R"(^\S)", true, true},    {"[^a]{3}", true, true}, {"(?s).b", true, true},
      {R"(\bab\b)", true, true}, {"a|ab", true, false},   {"$", true, true},
      {R"(b\z)", true, true},    {"(?-m)^a", true, true}, {R"(\n|b)", true, true}};
  for (const auto& [name, text] : {std::pair{"lf.txt", lf}, std::pair{"crlf.txt", crlf}}) {
    const auto path = put(name, text);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.pattern);
      auto matcher = prepare_search_matcher(c.pattern, c.regex, c.case_sensitive);
      ASSERT_TRUE(matcher.has_value());
      std::vector<Json> want;
      std::uint64_t lines = 0, hit_lines = 0, total = 0;
      // Stops once `from` reaches the size, so a final line feed opens no extra empty line, and
      // text after the last one still counts as a line.
      for (std::size_t from = 0; from < text.size();) {
        std::size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        std::string_view line(text.data() + from, to - from);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++lines;
        auto m = match_probe_line(*matcher, line);
        ASSERT_TRUE(m.has_value());
        if (m->count > 0) {
          ++hit_lines;
          total += m->count;
          // Only the details stop at 2000; the counters above go on to the end of the text.
          if (want.size() < 2000)
            want.push_back(Json{{"line", lines},
                                {"preview", build_hit_view(line, m->columns).preview},
                                {"columns", build_hit_view(line, m->columns).columns},
                                {"count", m->count}});
        }
        from = to + 1;
      }
      auto ev = search({{"path", path},
                        {"pattern", c.pattern},
                        {"isRegex", c.regex},
                        {"caseSensitive", c.case_sensitive}});
      const Json& last = ev.back();
      EXPECT_TRUE(last["error"].is_null()) << last["error"];
      EXPECT_EQ(last["scannedLines"], lines);
      EXPECT_EQ(last["hitLines"], hit_lines);
      EXPECT_EQ(last["totalMatches"], total);
      const auto got = hits(ev);
      // Sizes must agree before the loop indexes `want` by positions of `got`.
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
  }
}

TEST_F(ProbeSearch, CrLfLastLineAndEncodings) {
  const auto crlf = put("crlf.txt", "one end\r\ntwo\r\nlast end");
  auto ev = search({{"path", crlf}, {"pattern", "end$"}, {"isRegex", true}});
  auto h = hits(ev);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["line"], 1);
  EXPECT_EQ(h[0]["preview"], "one end");
  EXPECT_EQ(h[1]["line"], 3);
  // UTF-16 LE: found after decoding.
  std::string u16 = "\xFF\xFE";
  // Writes each unit low byte first: 'a', U+0061, becomes 61 00.
  for (char16_t c : std::u16string(u"甲\n乙 abc\n")) {
    u16.push_back(static_cast<char>(c & 0xFF));
    u16.push_back(static_cast<char>(c >> 8));
  }
  auto uh =
      hits(search({{"path", put("u16.txt", u16)}, {"pattern", "ABC"}, {"caseSensitive", false}}));
  ASSERT_EQ(uh.size(), 1u);
  EXPECT_EQ(uh[0]["line"], 2);
  // Columns count decoded characters: 乙 is 0, the space 1, so "abc" starts at 2.
  EXPECT_EQ(uh[0]["columns"], Json({2}));
  auto eh = hits(search({{"path", put("u16b.txt", u16)}, {"pattern", "乙"}}));
  ASSERT_EQ(eh.size(), 1u);
  // GB18030
  auto gh = hits(search({{"path", put("gb.txt", "\xD6\xD0\xCE\xC4\n\xB2\xE2\xCA\xD4\n")},
                         {"encoding", "gbk"},
                         {"pattern", "测试"}}));
  // The pattern is UTF-8 and the file is not, so a hit means the text was decoded before matching.
  ASSERT_EQ(gh.size(), 1u);
  EXPECT_EQ(gh[0]["line"], 2);
}

TEST_F(ProbeSearch, EndsAndRefusals) {
  auto empty = search({{"path", put("e.txt", "")}, {"pattern", "x"}});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["scannedLines"], 0);
  EXPECT_TRUE(empty[0]["error"].is_null());
  // A file that cannot be opened is reported in the job's final event, whereas the bad patterns
  // below are refused by the command itself and start no job.
  auto missing = search({{"path", (tmp_ / "none.txt").string()}, {"pattern", "x"}});
  EXPECT_TRUE(missing.back()["error"].get<std::string>().starts_with("无法打开文件："))
      << missing.back();
  // Both sides of the limit: 65537 bytes are refused here and 65536 accepted below.
  for (const std::string& p : {std::string(), std::string(65537, 'a')})
    EXPECT_EQ(err("probe_search", {{"path", "x"}, {"pattern", p}})["message"],
              "搜索内容不能为空或超过 64 KiB");
  EXPECT_TRUE(
      ok("probe_search", {{"path", "x"}, {"pattern", std::string(65536, 'a')}}).is_string());
  Json bad = err("probe_search", {{"path", "x"}, {"pattern", "(a"}, {"isRegex", true}});
  EXPECT_EQ(bad["kind"], "invalid");
  EXPECT_TRUE(bad["message"].get<std::string>().starts_with("正则表达式无效："));
  // Over the read budget: a read failure.
  auto big = search({{"path", put("big.txt", std::string(9 * 1048576, 'x'))}, {"pattern", "x"}});
  EXPECT_EQ(big.back()["error"], "搜索失败：读取失败：单行或返回文本超过 8 MiB 读取预算");
}

TEST_F(ProbeSearch, CancelEndsTheSearch) {
  std::string text;
  // 400000 lines of 33 bytes, about 13 MB, with an empty match at each position, keep the job busy
  // long enough for the cancel to arrive first.
  for (int i = 0; i < 400000; ++i) text += "abcdefghij abcdefghij abcdefghij\n";
  const auto path = put("c.txt", text);
  Json id = ok("probe_search", {{"path", path}, {"pattern", "x*"}, {"isRegex", true}});
  EXPECT_EQ(ok("probe_cancel", {{"jobId", id}}), true);
  probe_->join_all();
  auto ev = events("sm://probe-search-progress");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["error"], "搜索已取消");
  // Fewer lines than the file holds shows that the job stopped early.
  EXPECT_LT(ev.back()["scannedLines"].get<std::uint64_t>(), 400000u);
  // Once the job has ended, cancelling its id answers false.
  EXPECT_EQ(ok("probe_cancel", {{"jobId", id}}), false);
}

}  // namespace
}  // namespace kl
