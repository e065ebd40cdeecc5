// Batch find: every text file below a folder searched for a literal or an RE2 expression.
// Reads only. Files are decoded strictly in their detected encoding; a file that does not
// decode is skipped with one "[批量搜索] ..." line on standard error.
//
//   auto m = build_batch_matcher(pattern, is_regex, case_sensitive, whole_word);
//   if (!m) return m.error();                       // the user-facing failure text
//   auto r = run_batch_find(root, *m, max_hits, ignored_dirs);
//   if (!r) return r.error();
//   std::string json = batch_find_json(*r);
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kl {

class HsScanner;

// The compiled program's limit (64 MiB).
inline constexpr std::int64_t kBatchProgramBytes = 67108864;

struct BatchMatcher {
  bool is_literal = false;
  bool whole_word = false;
  // Set for a case-sensitive literal: found by a plain byte search instead of the engine.
  std::optional<std::string> exact;
  std::shared_ptr<const re2::RE2> regex;
  // Hyperscan over the whole text, where it takes the expression: a text it finds nothing in
  // has no match, and the engine is not run over it.
  std::shared_ptr<const HsScanner> prefilter;
};

// The expression compiled (the literal escaped) with Unicode classes for \d \w \s, case
// folding when !case_sensitive, "." not matching a line feed, ^ and $ at the ends of the
// whole text. Failures: "搜索内容不能为空", "正则无效：{}", "搜索内容无效：{}".
std::expected<BatchMatcher, std::string> build_batch_matcher(std::string_view pattern,
                                                             bool is_regex, bool case_sensitive,
                                                             bool whole_word);

struct BatchFindMatch {
  std::string path;
  std::string preview;     // the hit's line, at most 200 characters, no trailing CR
  std::string match_text;  // at most 100 characters
  std::uint32_t line = 0;  // 1-based, counted in line feeds
  std::uint32_t col = 0;   // 1-based, in characters
};

struct BatchFindResult {
  std::vector<BatchFindMatch> matches;
  std::uint32_t files_scanned = 0;
  std::uint32_t files_skipped = 0;
  bool truncated = false;
};

// Whether the span stands as a whole word: no ASCII letter, digit or underscore right before
// or right after it (true when the matcher does not ask for whole words).
bool is_whole_word(const BatchMatcher& m, std::string_view text, std::size_t start,
                   std::size_t end);

// Every match of the decoded text, at most `limit`, and whether more were found.
struct FileMatches {
  std::vector<BatchFindMatch> matches;
  bool truncated = false;
};
FileMatches find_matches(const std::string& path_text, std::string_view text, const BatchMatcher& m,
                         std::size_t limit);

// The walk: "目录不存在：{}" when the root's status cannot be read, "不是目录：{}" when it is
// not a folder; everything below the root is absorbed into the counters.
std::expected<BatchFindResult, std::string> run_batch_find(
    const std::string& root, const BatchMatcher& m, std::uint32_t hit_limit,
    const std::vector<std::string>& ignored_dirs);

// {"matches":[{"path","line","col","preview","matchText"}...],"filesScanned","filesSkipped","truncated"}
std::string batch_find_json(const BatchFindResult& r);

}  // namespace kl
