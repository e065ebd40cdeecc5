// Searching one segment of a large file (a run of whole lines, decoded to UTF-8) for a search
// matcher's matches, the way the large-file search needs it: the lines that match, with their
// preview and columns while the search still sends hits, and past that only counted. Segments
// are searched on several threads at once; one SegmentSearch serves them all.
//
// The lines worth matching are found over the whole segment first (a vectorised literal scan,
// Hyperscan for case-insensitive literals and expressions, or RE2 over the run of lines where
// Hyperscan is absent or refuses the expression), and each such line is then matched on its
// own exactly as match_probe_line matches it, so what the search reports is what matching every
// line on its own gives. Past the hits sent with details, matches that all have one width (a
// literal's, an ASCII needle's in either case, an expression's whose ASCII form has one) are
// counted from where they end, which gives the same totals without matching the line again.
//
//   SegmentSearch search(matcher);
//   SegmentResult r;
//   if (!search.search(text, &cancel, &want_details, r)) ...cancelled...
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/literal_find.hpp"
#include "text/search_matcher.hpp"

namespace re2 {
class RE2;
}

namespace kl {

class HsScanner;

// The most hit lines with preview and columns one segment gives: as many as a search sends.
inline constexpr std::size_t kMaxSegmentHits = 2000;

struct SegmentHit {
  std::uint64_t line = 0;  // 0-based, within the segment
  std::string preview;
  std::vector<std::uint32_t> columns;
  std::uint32_t count = 0;
};

struct SegmentResult {
  std::uint64_t lines = 0;  // lines of the segment
  // The segment's first hit lines, with preview and columns, while they were wanted.
  std::vector<SegmentHit> hits;
  // The hit lines after those, and their matches: only counted.
  std::uint64_t counted_hit_lines = 0;
  std::uint64_t counted_matches = 0;
};

class SegmentSearch {
 public:
  explicit SegmentSearch(const SearchMatcher& matcher);
  ~SegmentSearch();
  SegmentSearch(const SegmentSearch&) = delete;
  SegmentSearch& operator=(const SegmentSearch&) = delete;

  // `text`: whole lines of valid UTF-8, each ended by a line feed except perhaps the last (at
  // the end of the file); a carriage return before a line feed is not part of its line.
  // Hit lines get their preview and columns while `details` reads true, up to kMaxSegmentHits,
  // and only counted after. False when the cancel flag was seen.
  bool search(std::string_view text, const std::atomic<bool>* cancel,
              const std::atomic<bool>* details, SegmentResult& out) const;

  // True when search can take UTF-8 that may be ill-formed as it is (a literal holding no
  // U+FFFD: it matches the decoded text only where it matches the bytes), decoding only the
  // lines it matches; the whole segment then needs no check.
  bool takes_raw_utf8() const { return takes_raw_; }
  bool search_raw_utf8(std::string_view bytes, const std::atomic<bool>* cancel,
                       const std::atomic<bool>* details, SegmentResult& out) const;

  const SearchMatcher& matcher() const { return matcher_; }

  // How the lines worth matching are found (for tests and the bench).
  enum class Finder : std::uint8_t { EveryLine, Literal, FoldedAscii, Hyperscan, Re2Lines };
  Finder finder() const { return finder_; }
  // True when an expression's matches in lines whose details are not wanted are counted from
  // Hyperscan's match ends alone (past a line holding a non-ASCII member of one of its Unicode
  // sets). A case-insensitive ASCII needle found by Hyperscan is always counted so.
  bool counts_from_ends() const { return count_width_ > 0; }

 private:
  const SearchMatcher& matcher_;
  bool run(std::string_view text, bool raw, const std::atomic<bool>* cancel,
           const std::atomic<bool>* details, SegmentResult& out) const;

  // The matcher this thread matches lines with: for an expression, a copy of its own, and
  // (through `runs`) its own copy of the multi-line expression when there is one.
  const SearchMatcher& thread_matcher(const re2::RE2** runs = nullptr) const;

  Finder finder_ = Finder::EveryLine;
  bool takes_raw_ = false;
  std::uint64_t id_ = 0;  // tells this search's per-thread matchers from others' 
  std::unique_ptr<LiteralFinder> literal_;  // Literal and FoldedAscii (over the lowered text)
  // FoldedAscii: UTF-8 of the non-ASCII characters whose lower case holds a byte of the needle
  // (İ, the Kelvin sign): a segment holding one is matched line by line.
  std::vector<std::string> special_;
  std::shared_ptr<const HsScanner> hs_;            // Hyperscan, and FoldedAscii when it has it
  std::shared_ptr<const re2::RE2> multi_line_;      // Re2Lines, and counting for Hyperscan
  // When not 0, the width of every match of the expression's ASCII form (its Unicode sets cut to
  // their ASCII members, no line feed), whose ends hs_ reports beside those of a marker (any
  // non-ASCII member of those sets): lines without a marker are counted from the ends.
  std::size_t count_width_ = 0;
};

}  // namespace kl
