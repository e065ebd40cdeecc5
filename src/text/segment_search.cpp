#include "text/segment_search.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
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
  LineWalk(const SearchMatcher& m, std::string_view text, const std::atomic<bool>* cancel,
           const std::atomic<bool>* details, SegmentResult& out, bool folded_fast, bool raw)
      : m_(m), text_(text), cancel_(cancel), details_(details), out_(out),
        folded_fast_(folded_fast), raw_(raw) {}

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

  const SearchMatcher& m_;
  std::string_view text_;
  const std::atomic<bool>* cancel_;
  const std::atomic<bool>* details_;
  SegmentResult& out_;
  bool folded_fast_;
  bool raw_;  // the text may be ill-formed: lines are checked before matching
  std::size_t cursor_ = 0;   // start of the first line not yet walked
  std::uint64_t line_ = 0;   // its 0-based number
  std::uint64_t matched_ = 0;
};

}  // namespace

const SearchMatcher& SegmentSearch::thread_matcher() const {
  if (matcher_.form() != SearchForm::Regex) return matcher_;
  // The last few searches' copies on this thread.
  struct Own {
    std::uint64_t id;
    std::unique_ptr<SearchMatcher> matcher;
  };
  thread_local std::vector<Own> owns;
  for (const Own& o : owns)
    if (o.id == id_) return *o.matcher;
  if (owns.size() >= 4) owns.erase(owns.begin());
  owns.push_back(Own{id_, std::make_unique<SearchMatcher>(matcher_.private_copy())});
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
      hs_ = HsScanner::compile(re->pattern(),
                               HsOptions{.utf8 = true,
                                         .caseless = !re->options().case_sensitive(),
                                         .multi_line = true,
                                         .prefilter = true});
      if (hs_) {
        finder_ = Finder::Hyperscan;
        return;
      }
      auto multi = std::make_shared<const re2::RE2>("(?m)" + re->pattern(), re->options());
      if (!multi->ok()) return;
      multi_line_ = std::move(multi);
      finder_ = Finder::Re2Lines;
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
  LineWalk walk(thread_matcher(), text, cancel, details, out, finder == Finder::FoldedAscii, raw);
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
        if (!multi_line_->Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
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
