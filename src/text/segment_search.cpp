#include "text/segment_search.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <functional>
#include <utility>

#include "base/utf8.hpp"
#include "text/hs_scan.hpp"
#include "text/line_endings.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace {

// The non-ASCII characters whose lower case (as fold_lower makes it) holds an ASCII byte, with
// that byte: İ gives "i" + U+0307, the Kelvin sign gives "k". Found once from the tables.
const std::vector<std::pair<char32_t, char>>& ascii_lowering_characters() {
  static const std::vector<std::pair<char32_t, char>> table = [] {
    std::vector<std::pair<char32_t, char>> t;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
      if (c == 0x3A3) continue;  // Σ lowers to σ or ς
      const UChar32 l = c == 0x130 ? U'i' : u_tolower(c);
      if (l < 0x80) t.emplace_back(static_cast<char32_t>(c), static_cast<char>(l));
    }
    return t;
  }();
  return table;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool segment_is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Whether the expression means the same over a run of lines in multi-line mode as over each
// line alone: no text-edge anchors (\A, \z), no single byte (\C) that may split a character, and
// no flag group switching multi-line mode off. Decided on the text, erring towards no.
bool same_per_line(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'A' || e == 'z' || e == 'C') return false;
      ++i;
      continue;
    }
    if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      bool off = false;
      for (std::size_t j = i + 2; j < p.size() && p[j] != ':' && p[j] != ')'; ++j) {
        if (p[j] == '-') off = true;
        if (off && p[j] == 'm') return false;
      }
    }
  }
  return true;
}

// The longest segment whose match ends are gathered and sorted, when Hyperscan may report
// them out of order (a segment with one longer line is matched line by line).
constexpr std::size_t kMaxSortedEndsText = std::size_t{2} << 20;

// Any one non-ASCII character of valid UTF-8, as bytes (or a run of them: a prefilter may take
// more). Every byte of such a character is 0x80 or above; this runs four times faster in
// Hyperscan than lead and continuation bytes told apart.
constexpr std::string_view kAnyWideChar = R"([\x80-\xFF]+)";

// The byte forms of a search expression, for valid UTF-8 text, or none when the expression holds
// something they do not know. ASCII stays exact. Hyperscan scans bytes many times faster than
// the Unicode sets of the search as UTF-8.
//   Prefilter: matches wherever the search expression matches (with the same span): each
//     Unicode set of the search (\d \w \s and their negations, as unicode_perl_classes writes
//     them), the dot and each negated set take their ASCII members or any non-ASCII character.
//     A line it reports is matched exactly anyway.
//   AsciiOnly: each such set takes only its ASCII members, and no match holds a line feed (an
//     expression that names one has no such form). Its matches are exactly the search
//     expression's matches that hold no non-ASCII member of any of these sets, each in one line.
//     `wide` (when given) gets which sets it used (WideSet bits).
enum class ByteForm : std::uint8_t { Prefilter, AsciiOnly };
enum WideSet : unsigned { kWideDigit = 1, kWideWord = 2, kWideSpace = 4, kWideAny = 8 };

std::optional<std::string> byte_prefilter(std::string_view p, ByteForm form = ByteForm::Prefilter,
                                          unsigned* wide_sets = nullptr) {
  const bool no_lf = form != ByteForm::Prefilter;
  unsigned wide_used = 0;
  static const std::string word = unicode_perl_classes("\\w");       // [...]
  static const std::string not_word = unicode_perl_classes("\\W");   // [^...]
  static const std::string space = unicode_perl_classes("\\s");
  static const std::string not_space = unicode_perl_classes("\\S");
  static const std::string digit = unicode_perl_classes("\\d");      // \p{Nd}
  static const std::string not_digit = unicode_perl_classes("\\D");  // \P{Nd}
  const auto wide = [&](std::string_view ascii) {
    if (form == ByteForm::AsciiOnly) return std::string(ascii);
    return fmt::format("(?:{}|{})", ascii, kAnyWideChar);
  };
  // The line feed, when a negated set must also leave it out.
  const std::string_view lf = no_lf ? R"(\n)" : "";
  struct Set {
    std::string_view from;
    std::string to;
    unsigned wide;  // what its non-ASCII members are
  };
  const std::vector<Set> sets = {
      {word, wide("[0-9A-Za-z_]"), kWideWord},
      {not_word, wide(fmt::format(R"([^0-9A-Za-z_{}\x80-\xFF])", lf)), kWideAny},
      {space, wide(no_lf ? R"([\t\x0B\f\r ])" : R"([\t\n\x0B\f\r ])"), kWideSpace},
      {not_space, wide(R"([^\t\n\x0B\f\r \x80-\xFF])"), kWideAny},
      {digit, wide("[0-9]"), kWideDigit},
      {not_digit, wide(fmt::format(R"([^0-9{}\x80-\xFF])", lf)), kWideAny},
  };
  const auto hex = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
  };
  // An escape that means the same to both engines in ASCII text; its length, 0 when not.
  const auto plain_escape = [&](std::string_view at) -> std::size_t {
    if (at.size() < 2) return 0;
    const char e = at[1];
    if (static_cast<unsigned char>(e) >= 0x80) return 0;
    if (std::ispunct(static_cast<unsigned char>(e))) return 2;
    if (e == 't' || e == 'n' || e == 'r' || e == 'f') return 2;
    if (e == 'x' && at.size() >= 4 && hex(at.substr(2, 2)) && at[2] < '8') return 4;
    if (e == 'x' && at.size() >= 4 && at[2] == '{') {
      const std::size_t close = at.find('}');
      if (close == std::string_view::npos || close > 7 || !hex(at.substr(3, close - 3))) return 0;
      return std::stoul(std::string(at.substr(3, close - 3)), nullptr, 16) < 0x80 ? close + 1 : 0;
    }
    return 0;
  };
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    const std::string_view rest = p.substr(i);
    bool set = false;
    for (const Set& st : sets)
      if (rest.starts_with(st.from)) {
        out += st.to;
        i += st.from.size();
        wide_used |= st.wide;
        set = true;
        break;
      }
    if (set) continue;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {  // a literal character: its bytes, as one item for what follows
      out += "(?:";
      do out += fmt::format("\\x{:02X}", static_cast<unsigned char>(p[i++]));
      while (i < p.size() && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80);
      out += ')';
    } else if (c == '\\') {
      if (rest.starts_with("\\b") || rest.starts_with("\\B")) {
        out.append(rest.substr(0, 2));
        i += 2;
        continue;
      }
      const std::size_t n = plain_escape(rest);
      if (n == 0) return std::nullopt;
      // Without line feeds: no escape that may name one.
      if (no_lf && (rest[1] == 'n' || rest[1] == 'x')) return std::nullopt;
      out.append(rest.substr(0, n));
      i += n;
    } else if (c == '\n' && no_lf) {
      return std::nullopt;
    } else if (c == '.') {
      out += wide(R"([^\n\x80-\xFF])");
      wide_used |= kWideAny;
      ++i;
    } else if (c == '(') {
      if (rest.starts_with("(?") && !rest.starts_with("(?:")) return std::nullopt;
      out += '(';
      ++i;
    } else if (c == '[') {
      // A set of ASCII members: copied, and a negated one also takes any non-ASCII character.
      std::size_t j = i + 1;
      const bool negated = j < p.size() && p[j] == '^';
      if (negated) ++j;
      std::string members;
      if (j < p.size() && p[j] == ']') {
        members += "\\]";
        ++j;
      }
      for (;;) {
        if (j >= p.size()) return std::nullopt;
        const char m = p[j];
        if (m == ']') break;
        if (static_cast<unsigned char>(m) >= 0x80) return std::nullopt;
        // Without line feeds, a set that is not negated holds none: no control character and
        // no escape but punctuation (a range then starts at the space or above).
        if (no_lf && !negated && static_cast<unsigned char>(m) < 0x20) return std::nullopt;
        if (m == '[') {
          // Only a named ASCII class such as [:alpha:].
          if (j + 1 >= p.size() || p[j + 1] != ':') return std::nullopt;
          const std::size_t close = p.find(":]", j + 2);
          if (close == std::string_view::npos) return std::nullopt;
          const std::string_view named = p.substr(j, close + 2 - j);
          static constexpr std::string_view kNoLineFeed[] = {
              "[:alpha:]", "[:digit:]", "[:alnum:]", "[:upper:]", "[:lower:]",
              "[:punct:]", "[:xdigit:]", "[:word:]", "[:graph:]", "[:print:]"};
          if (no_lf && !negated &&
              std::find(std::begin(kNoLineFeed), std::end(kNoLineFeed), named) ==
                  std::end(kNoLineFeed))
            return std::nullopt;
          members.append(named);
          j = close + 2;
          continue;
        }
        if (m == '\\') {
          const std::size_t n = plain_escape(p.substr(j));
          if (n == 0) return std::nullopt;
          if (no_lf && !negated && n == 2 && !std::ispunct(static_cast<unsigned char>(p[j + 1])))
            return std::nullopt;
          if (no_lf && !negated && n > 2) return std::nullopt;
          members.append(p.substr(j, n));
          j += n;
          continue;
        }
        members += m;
        ++j;
      }
      i = j + 1;
      if (negated) wide_used |= kWideAny;
      out += negated ? wide(fmt::format(R"([^{}{}\x80-\xFF])", members, lf)) : "[" + members + "]";
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  if (wide_sets) *wide_sets = wide_used;
  return out;
}

// The code point of the well-formed UTF-8 sequence at byte i.
char32_t next_cp_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b;
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// The code points above ASCII that a set expression matches (as RE2 sees it), as ranges: RE2
// runs over every such code point written out in order, and each run of members it matches is
// one range.
std::vector<std::pair<char32_t, char32_t>> wide_members(const std::string& set) {
  std::string all;
  all.reserve(4382464);  // 1,920 two-byte, 61,440 three-byte and 1,048,576 four-byte sequences
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) append_utf8(all, c);
  const auto cp_at = [&](std::size_t i) { return next_cp_at(all, i); };
  std::vector<std::pair<char32_t, char32_t>> out;
  const re2::RE2 re("(?:" + set + ")+");
  if (!re.ok()) return out;
  const re2::StringPiece whole(all.data(), all.size());
  std::size_t pos = 0;
  re2::StringPiece m;
  while (pos < all.size() && re.Match(whole, pos, all.size(), re2::RE2::UNANCHORED, &m, 1)) {
    const auto s = static_cast<std::size_t>(m.data() - all.data());
    const std::size_t e = s + m.size();
    if (e == s) {
      pos = e + 1;
      continue;
    }
    std::size_t last = e - 1;  // the lead byte of the run's last character
    while ((static_cast<unsigned char>(all[last]) & 0xC0) == 0x80) --last;
    char32_t a = cp_at(s);
    const char32_t b = cp_at(last);
    if (a < 0xD800 && b > 0xDFFF) {  // no surrogate in a range
      out.emplace_back(a, 0xD7FF);
      a = 0xE000;
    }
    out.emplace_back(a, b);
    pos = e;
  }
  return out;
}

// A UTF-8 expression matching any non-ASCII member of the sets named by `wide` (WideSet bits):
// on a line without one, the AsciiOnly form's matches are the search expression's. None when
// no set has such members.
std::optional<std::pair<std::string, HsOptions>> wide_marker(unsigned wide) {
  if (wide == 0) return std::nullopt;
  if (wide & kWideAny) return std::pair{std::string(R"([\x80-\xFF])"), HsOptions{}};
  std::string cls = "[";
  const auto add = [&](const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    for (const auto& [a, b] : ranges)
      cls += a == b ? fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(a))
                    : fmt::format("\\x{{{:X}}}-\\x{{{:X}}}", static_cast<std::uint32_t>(a),
                                  static_cast<std::uint32_t>(b));
  };
  if (wide & kWideDigit) {
    static const auto digits = wide_members(unicode_perl_classes("\\d"));
    add(digits);
  }
  if (wide & kWideWord) {
    static const auto words = wide_members(unicode_perl_classes("\\w"));
    add(words);
  }
  if (wide & kWideSpace) {
    static const auto spaces = wide_members(unicode_perl_classes("\\s"));
    add(spaces);
  }
  if (cls.size() == 1) return std::nullopt;
  cls += ']';
  return std::pair{std::move(cls), HsOptions{.utf8 = true}};
}

// The text without the carriage return before each line feed, nor a last one at the end: each
// line as it is matched on its own.
std::string_view without_line_crs(std::string_view text, std::string& out) {
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) return text;
  out.clear();
  out.reserve(text.size());
  std::size_t from = 0;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '\r', text.size() - from);
    if (!hit) {
      out.append(text.substr(from));
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    out.append(text.substr(from, at - from));
    const bool line_end = at + 1 == text.size() || text[at + 1] == '\n';
    if (!line_end) out.push_back('\r');
    from = at + 1;
  }
  return out;
}

// Occurrences of an ASCII needle in the line with A-Z lowered, without overlap.
std::uint32_t count_folded_ascii(std::string_view needle, std::string_view line,
                                 std::string& lowered) {
  lowered.assign(line);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  std::uint32_t n = 0;
  for (std::size_t pos = lowered.find(needle); pos != std::string::npos;
       pos = lowered.find(needle, pos + needle.size()))
    if (n != UINT32_MAX) ++n;
  return n;
}

// Per-thread buffers, kept from one segment to the next so that a scan does not fault in fresh
// memory for each.
struct Buffers {
  std::string plain;    // the text without line-end CRs
  std::string lowered;  // FoldedAscii without Hyperscan: the text with A-Z lowered
  std::string line;     // one line lowered
  std::string decoded;  // one ill-formed line decoded
  std::vector<std::size_t> ends;  // match ends put in order
};
Buffers& buffers() {
  thread_local Buffers b;
  return b;
}

// Walks a segment's lines in order as the finder names them, matching each such line on its
// own and counting the lines between.
class LineWalk {
 public:
  // `runs` (when given): the expression in multi-line mode, which counts the matches of lines
  // whose details are not wanted over the run of lines rather than line by line.
  LineWalk(const SearchMatcher& m, std::string_view text, const std::atomic<bool>* cancel,
           const std::atomic<bool>* details, SegmentResult& out, bool folded_fast, bool raw,
           const re2::RE2* runs = nullptr)
      : m_(m), text_(text), cancel_(cancel), details_(details), out_(out),
        folded_fast_(folded_fast), raw_(raw), runs_(raw ? nullptr : runs) {}

  // The line holding byte q (q == size: the last line when it has no line feed) is matched,
  // unless it was already. False when cancelled.
  bool line_at(std::size_t q) {
    std::size_t start = 0, end = 0;
    if (!locate(q, start, end)) return true;
    if (!match_line(text_.substr(start, end - start))) return false;
    ++line_;
    cursor_ = end + 1;
    return true;
  }

  // The end `e` of a match (in increasing order) of `width` bytes in one line (id 0: a literal's
  // occurrence, or Hyperscan's match of a needle or of an expression's AsciiOnly form), or of a
  // marker (id 1: a non-ASCII member of one of the expression's Unicode sets). A line whose
  // details are not wanted and that holds no marker has
  // its matches counted from their ends alone: each starts `width` bytes earlier, and one that
  // starts before the last counted one ended overlaps it, which the line's own left-to-right
  // matching would not count. A line holding a marker is matched on its own. False when
  // cancelled.
  bool match_end(std::size_t e, unsigned id, std::size_t width) {
    if (open_ && e <= open_end_) {
      if (id != 0) {
        open_marked_ = true;
      } else if (e - width >= open_last_) {
        if (open_count_ != UINT32_MAX) ++open_count_;
        open_last_ = e;
      }
      return true;
    }
    if (!close_open_line()) return false;
    if (++matched_ % 1024 == 0 && cancelled()) return false;
    const std::size_t q = e - 1;
    if (q < cursor_) return true;
    if (wants_details()) return line_at(q);
    std::size_t start = 0, end = 0;
    if (!locate(q, start, end)) return true;
    open_ = true;
    open_start_ = start;
    open_end_ = end;
    open_marked_ = id != 0;
    open_last_ = id != 0 ? start : e;
    open_count_ = id != 0 ? 0 : 1;
    ++line_;
    cursor_ = end + 1;
    return true;
  }

  // The line whose matches were being counted from their ends is done. False when cancelled.
  bool close_open_line() {
    if (!open_) return true;
    open_ = false;
    if (open_marked_) return match_line(text_.substr(open_start_, open_end_ - open_start_));
    if (open_count_ > 0) {
      ++out_.counted_hit_lines;
      out_.counted_matches += open_count_;
    }
    return true;
  }

  // Every line from the cursor on (no finder). False when cancelled.
  bool every_line() {
    while (cursor_ < text_.size()) {
      if (!line_at(cursor_)) return false;
    }
    return true;
  }

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // True while a line is being counted from match ends.
  bool counting_line() const { return open_; }
  std::size_t cursor() const { return cursor_; }

  void finish() {
    if (cursor_ < text_.size()) {
      const std::string_view rest = text_.substr(cursor_);
      line_ += count_byte(rest, '\n');
      if (rest.back() != '\n') ++line_;
    }
    out_.lines = line_;
  }

 private:
  // Finds the line holding byte q, counting the lines skipped on the way: false when it was
  // already walked (or q is past a last line feed).
  bool locate(std::size_t q, std::size_t& start, std::size_t& end) {
    if (q < cursor_) return false;
    if (q >= text_.size()) {
      if (text_.empty() || text_.back() == '\n' || q > text_.size()) return false;
      q = text_.size() - 1;
      if (q < cursor_) return false;
    }
    start = cursor_;
    if (q > cursor_) {
      const std::string_view gap = text_.substr(cursor_, q - cursor_);
      const std::uint64_t lfs = count_byte(gap, '\n');
      if (lfs > 0) {
        line_ += lfs;
        start = cursor_ + static_cast<std::size_t>(
                              static_cast<const char*>(memrchr(gap.data(), '\n', gap.size())) -
                              gap.data()) +
                1;
      }
    }
    const void* lf = std::memchr(text_.data() + q, '\n', text_.size() - q);
    end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
    return true;
  }

  bool wants_details() const {
    return out_.counted_hit_lines == 0 && out_.hits.size() < kMaxSegmentHits &&
           (!details_ || details_->load(std::memory_order_relaxed));
  }

  bool match_line(std::string_view line) {
    if (++matched_ % 1024 == 0 && cancelled()) return false;
    if (raw_ && !utf8_valid(line)) {
      std::string& d = buffers().decoded;
      d.clear();
      utf8_decode_append(line, d);
      line = d;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool detail = wants_details();
    const SearchMatcher& m = m_;
    if (detail) {
      auto r = match_probe_line(m, line, cancel_);
      if (!r) return false;
      if (r->count > 0) {
        HitView v = build_hit_view(line, std::move(r->columns));
        out_.hits.push_back(SegmentHit{line_, std::move(v.preview), std::move(v.columns), r->count});
      }
      return true;
    }
    std::uint32_t n = 0;
    if (folded_fast_) {
      n = count_folded_ascii(m.literal(), line, buffers().line);
    } else if (runs_ && line.data() >= text_.data() &&
               line.data() + line.size() <= text_.data() + text_.size()) {
      auto c = count_in_run(line);
      if (!c) return false;
      n = *c;
    } else {
      auto c = count_probe_matches(m, line, cancel_);
      if (!c) return false;
      n = *c;
    }
    if (n > 0) {
      ++out_.counted_hit_lines;
      out_.counted_matches += n;
    }
    return true;
  }

  // The next match of the multi-line expression at or after `from`: its start and end, or
  // none (start npos) up to the end of the text.
  struct Ahead {
    bool known = false;
    std::size_t from = 0, start = 0, end = 0;
  };

  // The matches in a line (a piece of the text) counted with the multi-line expression, which
  // goes on from one match to the next over the lines between, so that a line holds one search
  // per match and lines the finder named without a match cost none once a search passed them.
  // Over the run of lines a match that starts in the line, holds no line feed and is not empty
  // is the line's own next match (^ and $ match at line ends, a line feed is no word character,
  // and a match that starts earlier would have been found first); a line holding another kind is
  // matched on its own.
  std::optional<std::uint32_t> count_in_run(std::string_view line) {
    const std::size_t begin = static_cast<std::size_t>(line.data() - text_.data());
    const std::size_t end = begin + line.size();
    const re2::StringPiece whole(text_.data(), text_.size());
    std::size_t pos = begin;
    std::uint32_t n = 0;
    for (;;) {
      if (!(ahead_.known && ahead_.from <= pos &&
            (ahead_.start == std::string_view::npos || ahead_.start >= pos))) {
        if (++searches_ % 1024 == 0 && cancelled()) return std::nullopt;
        re2::StringPiece m;
        ahead_ = Ahead{true, pos, std::string_view::npos, 0};
        if (runs_->Match(whole, pos, text_.size(), re2::RE2::UNANCHORED, &m, 1)) {
          ahead_.start = static_cast<std::size_t>(m.data() - text_.data());
          ahead_.end = ahead_.start + m.size();
        }
      }
      const std::size_t s = ahead_.start, e = ahead_.end;
      if (s == std::string_view::npos || s > end) return n;  // none left in the line
      if (s == end && e > s) {
        // Starts at the line feed: the line has no more, and this one is no line's.
        ahead_.known = false;
        return n;
      }
      if (e == s || e > end) {
        // Empty, or running into the next line: this line on its own.
        ahead_.known = false;
        return count_probe_matches(m_, line, cancel_);
      }
      if (n != UINT32_MAX) ++n;
      pos = e;
    }
  }

  const SearchMatcher& m_;
  std::string_view text_;
  const std::atomic<bool>* cancel_;
  const std::atomic<bool>* details_;
  SegmentResult& out_;
  bool folded_fast_;
  bool raw_;  // the text may be ill-formed: lines are checked before matching
  const re2::RE2* runs_;
  Ahead ahead_;
  std::uint64_t searches_ = 0;
  std::size_t cursor_ = 0;   // start of the first line not yet walked
  std::uint64_t line_ = 0;   // its 0-based number
  std::uint64_t matched_ = 0;
  // The line whose matches are being counted from their ends: where it starts and ends, whether
  // it holds a marker, where the last counted match ended, and how many were counted.
  bool open_ = false;
  std::size_t open_start_ = 0;
  std::size_t open_end_ = 0;
  bool open_marked_ = false;
  std::size_t open_last_ = 0;
  std::uint32_t open_count_ = 0;
};

}  // namespace

const SearchMatcher& SegmentSearch::thread_matcher(const re2::RE2** runs) const {
  if (runs) *runs = nullptr;
  if (matcher_.form() != SearchForm::Regex) return matcher_;
  // The last few searches' copies on this thread.
  struct Own {
    std::uint64_t id;
    std::unique_ptr<SearchMatcher> matcher;
    std::unique_ptr<re2::RE2> runs;  // the multi-line expression, when the search has one
  };
  thread_local std::vector<Own> owns;
  for (const Own& o : owns)
    if (o.id == id_) {
      if (runs) *runs = o.runs.get();
      return *o.matcher;
    }
  if (owns.size() >= 4) owns.erase(owns.begin());
  std::unique_ptr<re2::RE2> own_runs;
  if (multi_line_) {
    own_runs = std::make_unique<re2::RE2>(multi_line_->pattern(), multi_line_->options());
    if (!own_runs->ok()) own_runs.reset();
  }
  owns.push_back(Own{id_, std::make_unique<SearchMatcher>(matcher_.private_copy()),
                     std::move(own_runs)});
  if (runs) *runs = owns.back().runs.get();
  return *owns.back().matcher;
}

SegmentSearch::SegmentSearch(const SearchMatcher& matcher) : matcher_(matcher) {
  static std::atomic<std::uint64_t> next_id{0};
  id_ = ++next_id;
  switch (matcher.form()) {
    case SearchForm::ExactLiteral:
      if (matcher.literal().empty() || has_line_break(matcher.literal())) return;
      literal_ = std::make_unique<LiteralFinder>(matcher.literal());
      finder_ = Finder::Literal;
      takes_raw_ = matcher.literal().find("\xEF\xBF\xBD") == std::string::npos;
      return;
    case SearchForm::FoldedLiteral: {
      const std::string& n = matcher.literal();
      if (n.empty() || has_line_break(n) || !segment_is_ascii(n)) return;
      for (const auto& [c, lower] : ascii_lowering_characters()) {
        if (n.find(lower) == std::string::npos) continue;
        std::string bytes;
        append_utf8(bytes, c);
        special_.push_back(std::move(bytes));
      }
      hs_ = HsScanner::compile(HsScanner::literal_expression(n), HsOptions{.caseless = true});
      if (!hs_) literal_ = std::make_unique<LiteralFinder>(n);
      finder_ = Finder::FoldedAscii;
      takes_raw_ = true;  // an ASCII needle never holds U+FFFD
      return;
    }
    case SearchForm::Regex: {
      const re2::RE2* re = matcher.regex();
      if (!re || !same_per_line(re->pattern())) return;
      // Without case folding, a byte expression finds the lines far faster than the UTF-8 one.
      if (re->options().case_sensitive()) {
        // When every match of the expression's ASCII form has one width, Hyperscan's ends
        // of that form count the matches of lines without a marker.
        unsigned wide = 0;
        if (const auto ascii = byte_prefilter(re->pattern(), ByteForm::AsciiOnly, &wide)) {
          const HsOptions options{.multi_line = true};
          const std::size_t width = HsScanner::fixed_width(*ascii, options);
          if (width > 0) {
            const auto marker = wide_marker(wide);
            hs_ = marker ? HsScanner::compile_pair(*ascii, options, marker->first, marker->second)
                         : HsScanner::compile(*ascii, options);
            if (hs_ && !hs_->may_be_empty())
              count_width_ = width;
            else
              hs_.reset();
          }
        }
        if (!hs_)
          if (auto bytes = byte_prefilter(re->pattern()))
            hs_ = HsScanner::compile(*bytes, HsOptions{.multi_line = true, .prefilter = true});
      }
      if (!hs_)
        hs_ = HsScanner::compile(re->pattern(),
                               HsOptions{.utf8 = true,
                                         .caseless = !re->options().case_sensitive(),
                                         .multi_line = true,
                                         .prefilter = true});
      auto multi = std::make_shared<const re2::RE2>("(?m)" + re->pattern(), re->options());
      if (multi->ok()) multi_line_ = std::move(multi);
      if (hs_) {
        finder_ = Finder::Hyperscan;
        return;
      }
      if (multi_line_) finder_ = Finder::Re2Lines;
      return;
    }
  }
}

SegmentSearch::~SegmentSearch() = default;

bool SegmentSearch::search(std::string_view text, const std::atomic<bool>* cancel,
                           const std::atomic<bool>* details, SegmentResult& out) const {
  return run(text, false, cancel, details, out);
}

bool SegmentSearch::search_raw_utf8(std::string_view bytes, const std::atomic<bool>* cancel,
                                    const std::atomic<bool>* details, SegmentResult& out) const {
  return run(bytes, takes_raw_, cancel, details, out);
}

bool SegmentSearch::run(std::string_view text, bool raw, const std::atomic<bool>* cancel,
                        const std::atomic<bool>* details, SegmentResult& out) const {
  out = SegmentResult{};
  if (text.empty()) return true;
  Finder finder = finder_;
  if (finder == Finder::FoldedAscii) {
    for (const std::string& seq : special_)
      if (memmem(text.data(), text.size(), seq.data(), seq.size()) != nullptr) {
        finder = Finder::EveryLine;
        break;
      }
  }
  // Over a run of lines an expression would see the CR before each line feed, which no line
  // matched on its own holds.
  if (finder == Finder::Hyperscan || finder == Finder::Re2Lines)
    text = without_line_crs(text, buffers().plain);
  const re2::RE2* runs = nullptr;
  const SearchMatcher& own = thread_matcher(&runs);
  LineWalk walk(own, text, cancel, details, out, finder == Finder::FoldedAscii, raw, runs);
  bool ok = true;
  switch (finder) {
    case Finder::EveryLine:
      ok = walk.every_line();
      break;
    case Finder::Literal: {
      // Each occurrence found is the next match of its line (none overlaps the one before): a
      // line whose details are not wanted is counted from them, and a line matched on its own
      // is passed over.
      const std::size_t n = literal_->needle().size();
      for (std::size_t at = literal_->find(text, 0); at != std::string_view::npos;
           at = literal_->find(text, walk.counting_line() ? at + n : std::max(at + n, walk.cursor()))) {
        if (!walk.match_end(at + n, 0, n)) return false;
      }
      if (!walk.close_open_line()) return false;
      break;
    }
    case Finder::FoldedAscii:
    case Finder::Hyperscan: {
      if (hs_) {
        // A match ends at or after its last byte; an empty one is at the end offset itself.
        const bool empty = hs_->may_be_empty();
        // Matches of one width counted from their ends: the expression's (count_width_), or an
        // ASCII needle's, whose folded matches in a segment without a character lowering to
        // ASCII are its bytes' matches with A-Z in either case.
        const std::size_t width =
            finder == Finder::FoldedAscii ? matcher_.literal().size() : count_width_;
        bool scanned = false;
        if (width > 0 && text.size() <= kMaxSortedEndsText) {
          // The ends with their ids, put in order when Hyperscan reported some late (an
          // assertion such as \b or $ may), over a segment of at most a few MiB so that their
          // memory stays bounded.
          std::vector<std::size_t>& ends = buffers().ends;
          ends.clear();
          scanned = hs_->scan_ids(text, [&](std::size_t end, unsigned id) {
            ends.push_back(end << 1 | (id != 0 ? 1 : 0));
            return true;
          });
          if (scanned) {
            if (!std::is_sorted(ends.begin(), ends.end())) std::sort(ends.begin(), ends.end());
            for (const std::size_t v : ends)
              if (!(ok = walk.match_end(v >> 1, static_cast<unsigned>(v & 1), width))) break;
            ok = ok && walk.close_open_line();
          }
        } else {
          // Each end of either expression names a line worth matching.
          scanned = hs_->scan(text, [&](std::size_t end) {
            ok = (end == 0 || walk.line_at(end - 1)) && (!empty || walk.line_at(end));
            return ok;
          });
        }
        if (!ok) return false;
        if (scanned) break;
        if (finder == Finder::Hyperscan) {
          ok = walk.every_line();  // no scratch space: every line on its own
          break;
        }
      }
      // The text with A-Z lowered, searched for the lowered needle.
      std::string& lowered = buffers().lowered;
      lowered.assign(text);
      for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      const LiteralFinder own(matcher_.literal());
      const LiteralFinder& f = literal_ ? *literal_ : own;
      const std::size_t n = f.needle().size();
      for (std::size_t at = f.find(lowered, 0); at != std::string_view::npos;
           at = f.find(lowered, std::max(at + n, walk.cursor()))) {
        if (!walk.line_at(at)) return false;
      }
      break;
    }
    case Finder::Re2Lines: {
      const re2::StringPiece whole(text.data(), text.size());
      std::size_t pos = 0;
      std::uint64_t seen = 0;
      while (pos <= text.size()) {
        if (++seen % 1024 == 0 && walk.cancelled()) return false;
        re2::StringPiece m;
        if (!(runs ? *runs : *multi_line_).Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1))
          break;
        const auto start = static_cast<std::size_t>(m.data() - text.data());
        if (!walk.line_at(start)) return false;
        // Go on at the line after the one matched.
        const void* lf = std::memchr(text.data() + start, '\n', text.size() - start);
        if (!lf) break;
        pos = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
      }
      break;
    }
  }
  if (!ok) return false;
  if (walk.cancelled()) return false;
  walk.finish();
  return true;
}

}  // namespace kl
