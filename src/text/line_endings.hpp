// Line endings of a decoded text (UTF-8 bytes): their counts, the dominant kind, the lines
// that deviate from it, and the line count. Pure functions, no state.
//
//   EolProfile p = eol_profile(text);           // kept per path by the file records
//   EolProfileSummary s = summarize_eol_profile(p);  // what the pages get
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ids.hpp"  // fnv1a64, the line hash
#include "models/text_enums.hpp"
#include "models/text_records.hpp"

namespace kl {

// At most this many minority lines are listed in a profile; the total keeps counting.
inline constexpr std::size_t kMaxListedMinority = 100000;
// At most this many are sent to the pages.
inline constexpr std::size_t kMaxSummaryMinority = 50;

// One line whose ending differs from the dominant kind.
struct MinorityLine {
  std::uint64_t hash = 0;  // FNV-1a 64 of the line's bytes, its ending excluded
  std::uint32_t line = 0;  // 1-based number of the line this ending ends
  LineEnding kind = LineEnding::Lf;
  bool operator==(const MinorityLine&) const = default;
};

struct EolProfile {
  std::vector<MinorityLine> minority;  // in text order, at most kMaxListedMinority
  EolCounts counts;
  std::uint64_t minority_total = 0;
  LineEnding dominant = LineEnding::Lf;
  bool operator==(const EolProfile&) const = default;
};

// LF not after CR, CR LF pairs, and CR not before LF (a final CR included).
EolCounts count_line_endings(std::string_view text);
// CRLF wins every tie it is part of, LF wins a tie with CR; no endings at all gives LF.
LineEnding dominant_of(const EolCounts& counts);
// At least two of the three counts are non-zero.
bool is_mixed(const EolCounts& counts);

EolProfile eol_profile(std::string_view text);
EolProfileSummary summarize_eol_profile(const EolProfile& profile);
LineEnding dominant_line_ending(std::string_view text);

// LF bytes, plus one when bytes follow the last LF (or there is none); 0 for the empty text.
std::uint64_t count_lines(std::string_view text);
// The number of bytes equal to `byte` (vectorised).
std::uint64_t count_byte(std::string_view text, char byte);

// Every line break (CR LF, a lone CR, a lone LF) written as `eol`; everything else copied.
// Mixed input comes out uniform; no break is added or removed.
std::string convert_line_endings(std::string_view text, LineEnding eol);
// The bytes of one break of the kind: "\n", "\r\n" or "\r".
std::string_view line_break_of(LineEnding eol);
// The same, appended to `out` with every break written as `brk` (for a text converted in pieces).
void append_with_breaks(std::string_view text, std::string_view brk, std::string& out);

}  // namespace kl
