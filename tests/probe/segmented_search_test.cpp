// The large-file search and line index cut the file into segments searched on several threads.
// Whatever the segment size, what they report must be what a plain scan gives: every line
// decoded and matched on its own, one thread, one pass. Generated files put matches across
// segment edges, lines longer than a segment, and UTF-16 and GBK text in the way.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "probe/probe_fixture.hpp"
#include "text/encoding.hpp"
#include "text/line_index.hpp"
#include "text/line_reads.hpp"
#include "text/probe_file.hpp"
#include "text/scan_pool.hpp"
#include "text/search_matcher.hpp"
#include "text/hs_scan.hpp"
#include "text/segment_search.hpp"

namespace kl {
namespace {

using testing::Json;

struct Totals {
  std::uint64_t lines = 0, hit_lines = 0, matches = 0;
  std::vector<Json> hits;  // the first 2000
};

// The plain scan: split at newline units, decode each line, drop one CR, match it.
Totals plain_scan(const std::string& bytes, TextEncoding enc, std::size_t bom,
                  const SearchMatcher& m) {
  const NewlineUnit nl = newline_unit(enc);
  Totals t;
  const std::string_view content = std::string_view(bytes).substr(bom);
  std::size_t from = 0;
  while (from < content.size()) {
    const auto at = find_newline(content, from, nl.unit, nl.width);
    const std::size_t to = at ? *at : content.size();
    std::string line = decode_chunk(content.substr(from, to - from), enc).text;
    if (line.ends_with('\r')) line.pop_back();
    ++t.lines;
    auto r = match_probe_line(m, line);
    if (r && r->count > 0) {
      ++t.hit_lines;
      t.matches += r->count;
      if (t.hits.size() < 2000)
        t.hits.push_back(Json{{"line", t.lines},
                              {"preview", build_hit_view(line, r->columns).preview},
                              {"columns", build_hit_view(line, r->columns).columns},
                              {"count", r->count}});
    }
    if (!at) break;
    from = to + static_cast<std::size_t>(nl.width);
  }
  return t;
}

std::string encode(const std::string& utf8, TextEncoding enc) {
  auto e = encode_text(utf8, enc);
  EXPECT_TRUE(e.has_value());
  std::string out = e.value_or(std::string());
  // Without the mark the encoder puts before UTF-16.
  if (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be) out.erase(0, 2);
  return out;
}

// Lines of random words; the needles sit anywhere, so with small segments many straddle edges.
std::string generated_text(unsigned seed, std::size_t bytes, bool long_lines,
                           bool gbk_only = false) {
  static const std::vector<std::string> words = {
      "alpha", "NEEDLE", "needle", "NeEdLe", "2026-12-15", "x", "数据", "日志", "Ωmega",
      "σΣς",   "end",    "İk",     "\xE2\x84\xAA", "tab\there", "  ", "error", "ERROR", "7"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    const std::size_t n = long_lines && rng() % 5 == 0 ? 2000 + rng() % 3000 : rng() % 9;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      const std::string& w = words[rng() % words.size()];
      // GBK has no İ, no Kelvin sign and no final sigma.
      if (gbk_only && (w == "İk" || w == "\xE2\x84\xAA"))
        out += "ik";
      else if (gbk_only && w == "σΣς")
        out += "σΣ";
      else
        out += w;
    }
    out += rng() % 4 == 0 ? "\r\n" : "\n";
  }
  out += "last NEEDLE line";
  return out;
}

class SegmentedSearch : public testing::ProbeApp {
 protected:
  void TearDown() override {
    set_scan_segment_bytes(kDefaultSegmentBytes);
    ProbeApp::TearDown();
  }

  Json search(const Json& args) {
    const std::size_t before = event_count();
    Json id = ok("probe_search", args);
    probe_->join_all();
    Json last;
    std::vector<Json> hits;
    for (auto& e : events("sm://probe-search-progress", before)) {
      if (e["jobId"] != id) continue;
      for (auto& h : e["hits"]) hits.push_back(h);
      last = e;
    }
    last["hits"] = hits;
    return last;
  }
};

TEST_F(SegmentedSearch, EqualsPlainScanAtEverySegmentSize) {
  struct File {
    std::string name;
    TextEncoding enc;
    std::string bytes;
    std::size_t bom;
  };
  const std::string text = generated_text(5, 40000, false);
  const std::string long_text = generated_text(6, 80000, true);
  // GBK with a lead byte cut short by a line feed, and one at the very end.
  const std::string gbk = encode(generated_text(7, 30000, false, true), TextEncoding::Gbk);
  std::string gbk_odd = gbk;
  gbk_odd.insert(gbk_odd.find('\n'), "\x81");
  gbk_odd += "\x81";
  const std::vector<File> files = {
      {"lf.txt", TextEncoding::Utf8, text, 0},
      {"long.txt", TextEncoding::Utf8, long_text, 0},
      {"bom.txt", TextEncoding::Utf8Bom, "\xEF\xBB\xBF" + text.substr(0, 30000), 3},
      {"bad.txt", TextEncoding::Utf8, text.substr(0, 20000) + "\xFF\xC3\n\xE6\x95" + text.substr(20000, 20000), 0},
      {"u16le.txt", TextEncoding::Utf16Le, "\xFF\xFE" + encode(long_text.substr(0, 60000), TextEncoding::Utf16Le), 2},
      {"u16be.txt", TextEncoding::Utf16Be, "\xFE\xFF" + encode(text.substr(0, 30000), TextEncoding::Utf16Be), 2},
      {"gbk.txt", TextEncoding::Gbk, gbk_odd, 0},
  };
  struct Pattern {
    std::string text;
    bool regex, case_sensitive;
  };
  const std::vector<Pattern> patterns = {
      {"NEEDLE", false, true},      {"needle", false, false},         {"数据", false, true},
      {"σς", false, false},         {"ik", false, false},             {"e", false, true},
      {R"(\d{4}-\d{2}-\d{2})", true, true}, {"(?i)σ", true, true},     {"error$", true, false},
      {R"(^\S)", true, true},       {R"(\bx\b)", true, true},         {"$", true, true},
      {"k*", true, true},
      {"a[^x]{40}b", true, true},   {R"(\n|7)", true, true},
  };
  // The plain scans, once per file and pattern.
  std::vector<std::vector<Totals>> wanted;
  for (const File& f : files) {
    wanted.emplace_back();
    for (const Pattern& p : patterns) {
      auto m = prepare_search_matcher(p.text, p.regex, p.case_sensitive);
      ASSERT_TRUE(m.has_value());
      wanted.back().push_back(plain_scan(f.bytes, f.enc, f.bom, *m));
    }
  }
  for (const std::size_t segment : {std::size_t{61}, std::size_t{4096}, kDefaultSegmentBytes}) {
    set_scan_segment_bytes(segment);
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
      const File& f = files[fi];
      const std::string path = put(f.name, f.bytes);
      for (const bool indexed : {false, true}) {
        if (indexed) {
          ASSERT_TRUE(ok("probe_build_index", {{"path", path}, {"encoding", to_string(f.enc)}})
                          .is_null());
          probe_->join_all();
        }
        for (std::size_t pi = 0; pi < patterns.size(); ++pi) {
          const Pattern& p = patterns[pi];
          SCOPED_TRACE(f.name + " segment " + std::to_string(segment) + " pattern " + p.text +
                       (indexed ? " indexed" : ""));
          const Totals& want = wanted[fi][pi];
          const Json got = search({{"path", path},
                                   {"encoding", to_string(f.enc)},
                                   {"pattern", p.text},
                                   {"isRegex", p.regex},
                                   {"caseSensitive", p.case_sensitive}});
          ASSERT_TRUE(got["error"].is_null()) << got["error"];
          EXPECT_EQ(got["scannedLines"], want.lines);
          EXPECT_EQ(got["hitLines"], want.hit_lines);
          EXPECT_EQ(got["totalMatches"], want.matches);
          ASSERT_EQ(got["hits"].size(), want.hits.size());
          for (std::size_t i = 0; i < want.hits.size(); ++i)
            ASSERT_EQ(got["hits"][i], want.hits[i]) << i;
        }
      }
    }
  }
}

// The line index on several threads: counts and checkpoints as a plain count of newlines, in
// UTF-8 and in UTF-16 (where only whole units at even offsets count).
TEST_F(SegmentedSearch, LineIndexEqualsPlainCount) {
  std::string many;
  for (int i = 0; i < 30000; ++i) many += std::string(static_cast<std::size_t>(i % 37), 'a') + "\n";
  const std::vector<std::string> texts = {many, many + "tail", generated_text(8, 500000, true),
                                          std::string(100000, 'x'), "\n\n\n", ""};
  struct File {
    TextEncoding enc;
    std::string bytes;
    std::size_t bom;
  };
  std::vector<File> files;
  for (const std::string& t : texts) files.push_back({TextEncoding::Utf8, t, 0});
  for (const std::string& t : {many, generated_text(9, 100000, true)}) {
    // U+0A0A and U+0A00 put 0A bytes at odd offsets, which are no line feeds.
    const std::string odd = t + "\u0A0A\u0A00x\n";
    files.push_back({TextEncoding::Utf16Le, "\xFF\xFE" + encode(odd, TextEncoding::Utf16Le), 2});
    files.push_back({TextEncoding::Utf16Be, "\xFE\xFF" + encode(odd, TextEncoding::Utf16Be), 2});
  }
  for (const std::size_t segment : {std::size_t{4096}, std::size_t{5000}, kDefaultSegmentBytes}) {
    set_scan_segment_bytes(segment);
    for (const File& f : files) {
      SCOPED_TRACE(std::to_string(segment) + " " + std::string(to_string(f.enc)) + " " +
                   std::to_string(f.bytes.size()));
      auto probe = open_probe_source(put("i.txt", f.bytes), f.enc);
      ASSERT_TRUE(probe);
      ASSERT_EQ(probe->bom_length, f.bom);
      auto index = scan_line_index(*probe, nullptr, {});
      ASSERT_TRUE(index) << index.error().message;
      const NewlineUnit nl = newline_unit(f.enc);
      std::vector<LineCheckpoint> cps{{1, f.bom}};
      std::uint64_t units = 0;
      std::size_t after_last = f.bom;
      const std::string_view content = std::string_view(f.bytes).substr(f.bom);
      for (std::size_t i = 0; i + static_cast<std::size_t>(nl.width) <= content.size();
           i += static_cast<std::size_t>(nl.width)) {
        if (content.substr(i, static_cast<std::size_t>(nl.width)) != nl.unit) continue;
        ++units;
        after_last = f.bom + i + static_cast<std::size_t>(nl.width);
        if ((units + 1) % 1000 == 0 && after_last < f.bytes.size())
          cps.push_back({units + 1, after_last});
      }
      const std::uint64_t lines = units + (after_last < f.bytes.size() ? 1 : 0);
      EXPECT_EQ(index->total_lines, lines);
      EXPECT_EQ(index->checkpoints, cps);
    }
  }
  // An odd UTF-16 content gets no index.
  auto odd = open_probe_source(put("odd.txt", "\xFF\xFE\x61\x00\x0A"), TextEncoding::Utf16Le);
  ASSERT_TRUE(odd);
  EXPECT_FALSE(scan_line_index(*odd, nullptr, {}).has_value());
}

// Past the hit lines sent with details, matches are counted over runs of lines (a search from
// one match to the next after a byte prefilter found the lines, or the ends of matches of one
// width that Hyperscan or the literal scan reports): the totals must be what matching every line
// on its own gives, whatever the expression does at line ends, with empty matches, overlapping
// candidates, matches that could run over a line feed and non-ASCII text.
TEST(SegmentSearchCounts, RunsOfLinesEqualLineByLine) {
  std::string text = generated_text(11, 300000, false);
  text += "\n٢٠٢٦-١٢-١٧ Ωmega ΩΩ x\ta  \n  b é\n\n数据数据 a\nb\n";
  // Overlapping candidates on ASCII lines, and the same beside non-ASCII text.
  text += "aaaaa abab xax 12 345 2026-12-17-2026-12-18\nab1 2cd 3\n\t x \n"
          "x١x 12 aaaa é 2026-12-17 ٣٤\na aaa\x0B b\r\n"
          "2026-12-1٧ 202٦-12-17 2026-12-17 x\u3000y a\u00A0b ab\n";
  std::string plain;  // the text as the search sees it: no CR before a line feed
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  const std::vector<std::string> patterns = {
      R"(\d{4}-\d{2}-\d{2})", R"(\d+)", R"(\w+)", R"(\W\w)", R"(\s+)", R"(\S+$)", R"(\D\d)",
      "a.{3}", "^.", ".$", R"(a\s*b)", R"(\n|7)", "x*", "$", "^", R"(\bx\b)", "Ω{1,2}",
      "[^a-z ]+", "(?:NEEDLE|NEED)", "数据+", "[[:alpha:]]+", R"(tab\there)", "[]x]|e",
      R"(\x41|\x{65})", "k*", "a[^x]{40}b", R"((?i)needle)", R"(\pL+)", R"(\QNEEDLE\E)",
      // Expressions of one width, whose matches on ASCII lines are counted from their ends.
      "aa", "(?:ab|ba)", R"(\d\d)", R"(\s\S)", R"([^a-z ]{2})", R"(\b\w{3}\b)", R"(^\d)",
      R"(\d$)", "x.x", R"([[:digit:]][[:punct:]])", R"(\W)", R"([\t ]\w)", "a|b", "[^a]",
      R"(\S\s\S)", R"(\d{4}-\d\d-\d\d-)", R"(\Bb)"};
  // Those counted from Hyperscan's match ends where the build has it.
  const std::set<std::string> from_ends = {
      R"(\d{4}-\d{2}-\d{2})", R"(\W\w)", R"(\D\d)", "a.{3}", "^.", ".$", R"(\bx\b)",
      "aa", "(?:ab|ba)", R"(\d\d)", R"(\s\S)", R"([^a-z ]{2})", R"(\b\w{3}\b)", R"(^\d)",
      R"(\d$)", "x.x", R"([[:digit:]][[:punct:]])", R"(\W)", "a|b", "[^a]", R"(\S\s\S)",
      R"(\d{4}-\d\d-\d\d-)", R"(\Bb)"};
  // Needles, exact and case-insensitive: counted from their occurrences (an ASCII needle without
  // case from Hyperscan's ends where no character lowers to ASCII, as the Kelvin sign and İ do),
  // the others line by line.
  const std::vector<std::string> needles = {"needle", "NEEDLE", "error", "aa", "AbA", "ik", "k",
                                            "x x", "e", "2026-12-17", "σς", "ΩΩ", "数据"};
  struct Search {
    std::string pattern;
    bool regex, case_sensitive;
  };
  std::vector<Search> searches;
  for (const std::string& p : patterns) searches.push_back({p, true, true});
  for (const std::string& p : needles) {
    searches.push_back({p, false, true});
    searches.push_back({p, false, false});
  }
  for (const auto& [p, regex, case_sensitive] : searches) {
    SCOPED_TRACE(p + (case_sensitive ? "" : " (either case)"));
    auto m = prepare_search_matcher(p, regex, case_sensitive);
    ASSERT_TRUE(m.has_value());
    if (hyperscan_available() && regex && from_ends.contains(p)) {
      EXPECT_TRUE(SegmentSearch(*m).counts_from_ends());
    }
    std::uint64_t lines = 0, hit_lines = 0, matches = 0;
    for (std::size_t from = 0; from <= plain.size();) {
      std::size_t to = plain.find('\n', from);
      if (to == std::string::npos) to = plain.size();
      if (from == plain.size()) break;
      ++lines;
      auto c = count_probe_matches(*m, std::string_view(plain).substr(from, to - from));
      ASSERT_TRUE(c.has_value());
      if (*c > 0) {
        ++hit_lines;
        matches += *c;
      }
      from = to + 1;
    }
    SegmentSearch search(*m);
    const std::atomic<bool> details{false};
    SegmentResult r;
    ASSERT_TRUE(search.search(text, nullptr, &details, r));
    EXPECT_EQ(r.lines, lines);
    EXPECT_EQ(r.counted_hit_lines, hit_lines);
    EXPECT_EQ(r.counted_matches, matches);
    EXPECT_TRUE(r.hits.empty());
  }
  // The date expression and the Unicode sets are found by Hyperscan (as bytes where it has it).
  auto date = prepare_search_matcher(R"(\d{4}-\d{2}-\d{2})", true, true);
  ASSERT_TRUE(date.has_value());
  if (hyperscan_available()) {
    EXPECT_EQ(SegmentSearch(*date).finder(), SegmentSearch::Finder::Hyperscan);
    EXPECT_TRUE(SegmentSearch(*date).counts_from_ends());
    // An expression whose matches may hold a line feed, or differ in width, is matched line
    // by line.
    for (const char* p : {R"([\t-\r]x)", R"(\d+)", R"(\n|7)"}) {
      auto m = prepare_search_matcher(p, true, true);
      ASSERT_TRUE(m.has_value());
      EXPECT_FALSE(SegmentSearch(*m).counts_from_ends()) << p;
    }
  }
}

}  // namespace
}  // namespace kl
