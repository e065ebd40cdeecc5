// Matching a search pattern against decoded lines of text, the way a search of a large file
// and batch find need it: prepared once per search, then asked line by line for the number of
// matches and the character columns where the first 256 start.
//
//   auto m = prepare_search_matcher("error", /*is_regex=*/false, /*case_sensitive=*/false);
//   if (!m) return m.error();               // only a regex can fail: kind invalid
//   auto hit = match_probe_line(*m, line);  // line: UTF-8, no line feed, no trailing CR
//   if (!hit) ...cancelled...; else if (hit->count > 0) ...hit->columns...
//
// Three forms: a regular expression (RE2, leftmost-first, Unicode classes and case folding,
// ^ and $ at the ends of the line), an exact literal, and a folded literal (pattern and line
// both lowered with the full Unicode lower-case mapping; columns count the line's own
// characters). Matches never overlap. A matcher is immutable: one may serve several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace re2 {
class RE2;
}

namespace kl {

inline constexpr std::size_t kMaxSearchPatternBytes = 65536;
// The compiled program's limit; the engine is given half as much again for its lazy automata.
inline constexpr std::int64_t kSearchProgramBytes = 8388608;
inline constexpr std::size_t kMaxHitColumns = 256;
inline constexpr std::size_t kHitPreviewChars = 400;

enum class SearchForm : std::uint8_t { Regex, ExactLiteral, FoldedLiteral };

class SearchMatcher {
 public:
  SearchForm form() const { return form_; }
  // The literal forms' pattern (lowered for the folded form); empty for a regex.
  const std::string& literal() const { return literal_; }
  const re2::RE2* regex() const { return regex_.get(); }

  // A copy with its own compiled expression: threads matching at the same time each take one,
  // since threads sharing one expression wait on each other for its automaton cache.
  SearchMatcher private_copy() const;

 private:
  friend AppResult<SearchMatcher> prepare_search_matcher(std::string_view, bool, bool);
  SearchForm form_ = SearchForm::ExactLiteral;
  std::string literal_;
  std::shared_ptr<const re2::RE2> regex_;
};

// The pattern compiled as a search regex: refused with kind invalid "搜索表达式超过 64 KiB 上限"
// over 65,536 bytes, or "正则表达式无效：{}" with the engine's text. \d \w \s (and their
// negations) are rewritten to Unicode sets first (unicode_perl_classes).
AppResult<std::shared_ptr<const re2::RE2>> build_search_regex(std::string_view pattern,
                                                              bool case_sensitive);

// RE2's \d \w \s are ASCII-only: this rewrites them (and \D \W \S outside brackets) to the
// Unicode sets (decimal digits; letters, marks, digits, connectors and joiners; White_Space).
// \b and \B keep RE2's ASCII word boundary; \W and \S inside brackets stay ASCII, since a
// negated set cannot be nested there. Text inside \Q...\E is left as it is.
std::string unicode_perl_classes(std::string_view pattern);

// Regex form when is_regex, else the exact (case sensitive) or folded literal.
AppResult<SearchMatcher> prepare_search_matcher(std::string_view pattern, bool is_regex,
                                                bool case_sensitive);

struct LineMatches {
  std::uint32_t count = 0;             // saturating at 4,294,967,295; 0: no match
  std::vector<std::uint32_t> columns;  // character columns of the first 256 matches
};

// Every non-overlapping match in the line, left to right. After an empty match the search goes
// on one character later, and an empty match where the previous match ended is not counted
// (x* on "abc": 0, 1, 2, 3; a* on "aab": 0 and 3). None when the cancel flag was seen, which is
// tested every 1,024 matches.
std::optional<LineMatches> match_probe_line(const SearchMatcher& matcher, std::string_view line,
                                            const std::atomic<bool>* cancel = nullptr);

// The same walk as match_probe_line without the columns: the line's match count, or none when
// cancelled.
std::optional<std::uint32_t> count_probe_matches(const SearchMatcher& matcher,
                                                 std::string_view line,
                                                 const std::atomic<bool>* cancel = nullptr);

// Where a search goes on after an empty match at byte i: the end of the character there (an
// ill-formed byte counts as one), or past the end (size + 1) when i is at the end.
std::size_t next_char_end(std::string_view s, std::size_t i);

// The full default lower-case mapping of a UTF-8 text (İ becomes i + U+0307, a final Σ
// becomes ς). Ill-formed bytes are taken as U+FFFD.
std::string fold_lower(std::string_view text);

// At most the first 400 characters, each tab as one space, followed by "…" when cut.
std::string build_hit_preview(std::string_view line);

// A hit line as listed: its preview and the columns of its matches counted in that preview.
struct HitView {
  std::string preview;
  std::vector<std::uint32_t> columns;
};

// The first match is shown with this many characters before it when the line's start cannot
// show it, and needs this many characters of room after its start to count as shown there.
inline constexpr std::size_t kHitLeadChars = 80;
inline constexpr std::size_t kHitMatchRoom = 40;

// The hit line as listed: build_hit_preview with the columns as given while the first match
// starts at least kHitMatchRoom characters before the preview's end. A first match further right
// (a hit at the end of a long line) would be cut off or left out there: the preview is then
// "…" and the 400 characters from kHitLeadChars before that match (tabs as spaces, "…" when the
// line goes on), and each column is moved by the characters left out (the "…" counting one);
// columns before the window are dropped.
HitView build_hit_view(std::string_view line, std::vector<std::uint32_t> columns);

}  // namespace kl
