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

// Any one non-ASCII character of valid UTF-8, as bytes (or a run of them: a prefilter may take
// more). Every byte of such a character is 0x80 or above; this runs four times faster in
// Hyperscan than lead and continuation bytes told apart.
constexpr std::string_view kAnyWideChar = R"([\x80-\xFF]+)";

// A byte expression that matches wherever a case-sensitive search expression matches (with the
// same span), for valid UTF-8 text; none when the expression holds something this does not know.
// ASCII stays exact; each Unicode set of the search (\d \w \s and their negations, as
// unicode_perl_classes writes them), the dot and each negated set take their ASCII members or any
// non-ASCII character. Hyperscan scans such bytes many times faster than the same sets as UTF-8,
// and a line it reports is matched exactly anyway.
std::optional<std::string> byte_prefilter(std::string_view p) {
  static const std::string word = unicode_perl_classes("\\w");       // [...]
  static const std::string not_word = unicode_perl_classes("\\W");   // [^...]
  static const std::string space = unicode_perl_classes("\\s");
  static const std::string not_space = unicode_perl_classes("\\S");
  static const std::string digit = unicode_perl_classes("\\d");      // \p{Nd}
  static const std::string not_digit = unicode_perl_classes("\\D");  // \P{Nd}
  const auto wide = [](std::string_view ascii) {
    return fmt::format("(?:{}|{})", ascii, kAnyWideChar);
  };
  const std::vector<std::pair<std::string_view, std::string>> sets = {
      {word, wide("[0-9A-Za-z_]")},
      {not_word, wide(R"([^0-9A-Za-z_\x80-\xFF])")},
      {space, wide(R"([\t\n\x0B\f\r ])")},
      {not_space, wide(R"([^\t\n\x0B\f\r \x80-\xFF])")},
      {digit, wide("[0-9]")},
      {not_digit, wide(R"([^0-9\x80-\xFF])")},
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
    for (const auto& [from, to] : sets)
      if (rest.starts_with(from)) {
        out += to;
        i += from.size();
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
      out.append(rest.substr(0, n));
      i += n;
    } else if (c == '.') {
      out += wide(R"([^\n\x80-\xFF])");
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
        if (m == '[') {
          // Only a named ASCII class such as [:alpha:].
          if (j + 1 >= p.size() || p[j + 1] != ':') return std::nullopt;
          const std::size_t close = p.find(":]", j + 2);
          if (close == std::string_view::npos) return std::nullopt;
          members.append(p.substr(j, close + 2 - j));
          j = close + 2;
          continue;
        }
        if (m == '\\') {
          const std::size_t n = plain_escape(p.substr(j));
          if (n == 0) return std::nullopt;
          members.append(p.substr(j, n));
          j += n;
          continue;
        }
        members += m;
        ++j;
      }
      i = j + 1;
      out += negated ? wide(fmt::format(R"([^{}\x80-\xFF])", members)) : "[" + members + "]";
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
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
    if (q < cursor_) return true;
    if (q >= text_.size()) {
      if (text_.empty() || text_.back() == '\n' || q > text_.size()) return true;
      q = text_.size() - 1;
      if (q < cursor_) return true;
    }
    std::size_t start = cursor_;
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
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
    if (!match_line(text_.substr(start, end - start))) return false;
    ++line_;
    cursor_ = end + 1;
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
  bool match_line(std::string_view line) {
    if (++matched_ % 1024 == 0 && cancelled()) return false;
    if (raw_ && !utf8_valid(line)) {
      std::string& d = buffers().decoded;
      d.clear();
      utf8_decode_append(line, d);
      line = d;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool detail = out_.counted_hit_lines == 0 && out_.hits.size() < kMaxSegmentHits &&
                        (!details_ || details_->load(std::memory_order_relaxed));
    const SearchMatcher& m = m_;
    if (detail) {
      auto r = match_probe_line(m, line, cancel_);
      if (!r) return false;
      if (r->count > 0)
        out_.hits.push_back(SegmentHit{line_, build_hit_preview(line), std::move(r->columns), r->count});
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
      const std::size_t n = literal_->needle().size();
      for (std::size_t at = literal_->find(text, 0); at != std::string_view::npos;
           at = literal_->find(text, std::max(at + n, walk.cursor()))) {
        if (!walk.line_at(at)) return false;
      }
      break;
    }
    case Finder::FoldedAscii:
    case Finder::Hyperscan: {
      if (hs_) {
        // A match ends at or after its last byte; an empty one is at the end offset itself.
        const bool empty = hs_->may_be_empty();
        const bool scanned = hs_->scan(text, [&](std::size_t end) {
          ok = (end == 0 || walk.line_at(end - 1)) && (!empty || walk.line_at(end));
          return ok;
        });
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
