// Finding a search matcher's matches across a run of whole lines at once, instead of line by
// line: the large-file search uses it to jump straight to the lines that match and, once it
// sends no more hits, to count the rest.
//
//   auto scan = ChunkScanner::make(matcher);            // none: this form is matched per line
//   if (scan && scan->begin(chunk))                     // chunk: whole lines of valid UTF-8
//     for (auto m = scan->find(chunk, 0); m; m = scan->find(chunk, next)) ...
//
// A match found here that stays inside one line (it holds no line feed) is exactly the match
// that match_probe_line finds next on that line from the same position, with the same empty-match
// rules applied by the caller. A match holding a line feed has no meaning per line: the caller
// matches that line on its own and goes on at the next line. Every line that has a match per
// line holds the start of a match found here when searched from at or before its start.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/search_matcher.hpp"

namespace re2 {
class RE2;
}

namespace kl {

struct ChunkMatch {
  std::size_t start = 0;
  std::size_t end = 0;
};

class ChunkScanner {
 public:
  // The scanner for a matcher: the exact literal, a folded literal whose lowered pattern is ASCII,
  // and a regex without \A, \z, \C or a switched-off multi-line flag. None otherwise.
  static std::optional<ChunkScanner> make(const SearchMatcher& matcher);

  // Prepares one chunk of whole lines (valid UTF-8, each ended by a line feed except perhaps the
  // last). False when this chunk has to be matched line by line (a regex over lines with a
  // carriage return; a folded literal over characters that lower to one of its ASCII letters).
  bool begin(std::string_view chunk);

  // The leftmost match at or after `pos` in the chunk given to begin; none when there is none.
  std::optional<ChunkMatch> find(std::string_view chunk, std::size_t pos) const;

  // True when matches may be empty (only a regex), so the caller applies the empty-match rules.
  bool may_be_empty() const { return static_cast<bool>(regex_); }

 private:
  std::string needle_;  // the literal forms: the pattern, lowered for the folded form
  bool folded_ = false;
  // The folded form: UTF-8 of the non-ASCII characters whose lower case holds a byte of the needle.
  std::vector<std::string> special_;
  std::string lowered_;                    // folded form: the chunk with A-Z lowered
  std::shared_ptr<const re2::RE2> regex_;  // the regex form, multi-line
};

}  // namespace kl
