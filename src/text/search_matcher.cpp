/*
 * Finds where a prepared pattern matches in one line of text, and builds the short preview shown
 * for a line that matched. prepare_search_matcher turns the pattern into a compiled regex, an
 * exact literal or a lowered literal, and match_line_keeping sends each line to the loop for that
 * form. The three loops share Tally, which counts matches, keeps the first columns and watches the
 * cancel flag. The resulting columns then go to build_hit_view, which picks the part of the line
 * to show and shifts the columns to fit it.
 */
#include "text/search_matcher.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace {

// Both sets are written without their brackets, so the same text can be spliced into a class or
// wrapped as one. byte_prefilter in segment_search.cpp spells out their ASCII members by hand, so
// a change to those members must be made there too.
constexpr std::string_view kWordSet = R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})";
constexpr std::string_view kSpaceSet = R"(\t\n\v\f\r\x{85}\p{Z})";

// The next character of well-formed UTF-8 text (the decoders only hand out such text);
// an ill-formed byte counts as U+FFFD of length 1.
char32_t next_cp(std::string_view s, std::size_t& i) {
  // Reads s[i] unchecked, so i must be below s.size(). Each path moves i forward by at least one
  // byte, which is what ends the caller's loop.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const std::size_t n = utf8_sequence(s, i);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte gives its low bits and each following byte six more: C3 A9 gives 3, then 3 * 64
  // + 0x29 = 0xE9 (é).
  char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool cased(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}
bool case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// Σ lowers to ς at the end of a word: a cased letter before it and none after it (case-ignorable
// characters skipped on both sides).
bool final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
  // Character i itself is not examined. With no cased letter before it, as in a lone Σ, the answer
  // is false and the caller writes σ.
  bool before = false;
  for (std::size_t j = i; j-- > 0;) {
    if (case_ignorable(cps[j])) continue;
    before = cased(cps[j]);
    break;
  }
  if (!before) return false;
  for (std::size_t j = i + 1; j < cps.size(); ++j) {
    if (case_ignorable(cps[j])) continue;
    return !cased(cps[j]);
  }
  // Only case-ignorable characters, or none, follow up to the end of the text, so the word ends
  // here.
  return true;
}

// Lowers the text; `ends` (when given) gets, per character of the text, the end of its lowered
// form in the result.
std::string lower_with_map(std::string_view text, std::vector<std::size_t>* ends) {
  // The whole text is decoded first because final_sigma has to look both back and ahead of a
  // character.
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) cps.push_back(next_cp(text, i));
  std::string out;
  out.reserve(text.size() + 8);
  if (ends) ends->clear();
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == 0x130) {
      out += "i\xCC\x87";  // i + COMBINING DOT ABOVE
    } else if (c == 0x3A3) {
      append_utf8(out, final_sigma(cps, i) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    // Ends are byte offsets in the result: "aİb" lowers to 1 + 3 + 1 bytes and gives 1, 4, 5.
    if (ends) ends->push_back(out.size());
  }
  return out;
}

// Character columns of ascending byte offsets, counted by one forward walk.
class ColumnWalker {
 public:
  explicit ColumnWalker(std::string_view line) : line_(line) {}
  // The position and count carry over between calls, so a whole line's columns cost one pass.
  // Offsets must not decrease, since the walk cannot go back. Continuation bytes are not counted:
  // in "aéb", byte 3 is column 2.
  std::uint32_t column_at(std::size_t byte) {
    for (; pos_ < byte && pos_ < line_.size(); ++pos_)
      if ((static_cast<unsigned char>(line_[pos_]) & 0xC0) != 0x80) ++col_;
    return col_;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
  std::uint32_t col_ = 0;
};

// Counts a match; false when the flag was seen (tested before every 1,024th match).
// `keep` is the number of columns wanted: 256, or 0 when only the count matters.
struct Tally {
  LineMatches result;
  std::uint64_t seen = 0;
  const std::atomic<bool>* cancel;
  std::size_t keep = kMaxHitColumns;
  bool add(std::uint32_t column_if_kept, bool want_column) {
    // The test also runs at seen == 0, so a flag that is already set stops the line at its first
    // match. A line without matches never gets here and does not notice the flag.
    if (seen % 1024 == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
    ++seen;
    if (result.count != UINT32_MAX) ++result.count;
    // Callers ask need_columns first and pass 0 when it says no, which spares them working out a
    // column that would be dropped.
    if (want_column && result.columns.size() < keep) result.columns.push_back(column_if_kept);
    return true;
  }
  bool need_columns() const { return result.columns.size() < keep; }
};

std::optional<LineMatches> match_regex(const re2::RE2& re, std::string_view line,
                                       const std::atomic<bool>* cancel, std::size_t keep) {
  Tally t{{}, 0, cancel, keep};
  ColumnWalker cols(line);
  const re2::StringPiece text(line.data(), line.size());
  std::size_t pos = 0;
  // No match ends at npos, so an empty match at the very start of the line is counted.
  std::size_t last_end = std::string_view::npos;
  re2::StringPiece m;
  // The bound includes line.size() so that an empty match at the end, such as $, is found.
  // next_char_end then returns size + 1 and ends the loop.
  while (pos <= line.size()) {
    // The whole line is passed with a start offset, not cut at pos: ^ must not match in the
    // middle, and \b needs the character before pos.
    if (!re.Match(text, pos, line.size(), re2::RE2::UNANCHORED, &m, 1)) break;
    const auto start = static_cast<std::size_t>(m.data() - line.data());
    const std::size_t end = start + m.size();
    // For a* on "aab": the match 0 to 2 sets last_end to 2, the empty match at 2 is skipped, and
    // the one at 3 is counted.
    if (m.empty() && start == last_end) {
      // No empty match where the previous match ended: try one character later.
      pos = next_char_end(line, start);
      continue;
    }
    const bool want = t.need_columns();
    if (!t.add(want ? cols.column_at(start) : 0, want)) return std::nullopt;
    last_end = end;
    pos = m.empty() ? next_char_end(line, end) : end;
  }
  // A member of a local is not moved implicitly on return, so without std::move the columns would
  // be copied.
  return std::move(t.result);
}

std::optional<LineMatches> match_exact(std::string_view needle, std::string_view line,
                                       const std::atomic<bool>* cancel, std::size_t keep) {
  Tally t{{}, 0, cancel, keep};
  // An empty needle would be found at the same position forever, since the search advances by its
  // size.
  if (needle.empty()) return std::move(t.result);
  ColumnWalker cols(line);
  for (std::size_t pos = line.find(needle); pos != std::string_view::npos;
       pos = line.find(needle, pos + needle.size())) {
    const bool want = t.need_columns();
    if (!t.add(want ? cols.column_at(pos) : 0, want)) return std::nullopt;
  }
  return std::move(t.result);
}

// The needle must already be lowered by fold_lower; only the line is lowered here.
std::optional<LineMatches> match_folded(std::string_view needle, std::string_view line,
                                        const std::atomic<bool>* cancel, std::size_t keep) {
  Tally t{{}, 0, cancel, keep};
  if (needle.empty()) return std::move(t.result);
  // In an ASCII line lowering keeps each byte in place and each byte is one character, so the byte
  // position is already the column.
  if (is_ascii(line)) {
    std::string lowered(line);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    std::string_view l(lowered);
    for (std::size_t pos = l.find(needle); pos != std::string_view::npos;
         pos = l.find(needle, pos + needle.size())) {
      const bool want = t.need_columns();
      if (!t.add(static_cast<std::uint32_t>(pos), want)) return std::nullopt;
    }
    return std::move(t.result);
  }
  std::vector<std::size_t> ends;
  // The map of ends serves only the columns, so a count-only call does without it.
  const std::string lowered = lower_with_map(line, keep > 0 ? &ends : nullptr);
  std::string_view l(lowered);
  // Lowering can lengthen a character, so positions in the lowered text are mapped back through
  // ends. For "x" in "İx" the match is at byte 3 and ends is 3, 4: ch moves on to 1, the column in
  // the original line. It only moves forward, as match positions ascend.
  std::size_t ch = 0;  // the character whose lowered bytes hold the current match start
  for (std::size_t pos = l.find(needle); pos != std::string_view::npos;
       pos = l.find(needle, pos + needle.size())) {
    const bool want = t.need_columns();
    if (want)
      while (ch < ends.size() && ends[ch] <= pos) ++ch;
    if (!t.add(static_cast<std::uint32_t>(ch), want)) return std::nullopt;
  }
  return std::move(t.result);
}

}  // namespace

std::size_t next_char_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size() + 1;
  std::size_t n = utf8_sequence(s, i);
  return i + (n == 0 ? 1 : n);
}

std::string fold_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), ascii_lower);
    return s;
  }
  return lower_with_map(text, nullptr);
}

// One pass that tracks whether it is inside brackets, because a set needs its own brackets outside
// a class but must be spliced in bare within one.
std::string unicode_perl_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    // An escape is consumed as a pair, so \\d stays an escaped backslash and a letter, and \[ does
    // not open a class. A lone backslash at the end is copied for RE2 to reject.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        // Quoted text up to \E (or the end) is copied as it stands.
        const std::size_t stop = p.find("\\E", i + 2);
        const std::size_t to = stop == std::string_view::npos ? p.size() : stop + 2;
        out.append(p.substr(i, to - i));
        i = to;
        continue;
      }
      // An empty repl means the escape is copied unchanged. repl may point into built, so built
      // has to live as long.
      std::string_view repl;
      std::string built;
      switch (e) {
        case 'd':
          repl = R"(\p{Nd})";
          break;
        case 'D':
          repl = R"(\P{Nd})";
          break;
        case 'w':
          built = in_class ? std::string(kWordSet) : fmt::format("[{}]", kWordSet);
          repl = built;
          break;
        case 's':
          built = in_class ? std::string(kSpaceSet) : fmt::format("[{}]", kSpaceSet);
          repl = built;
          break;
        case 'W':
          if (!in_class) {
            built = fmt::format("[^{}]", kWordSet);
            repl = built;
          }
          break;
        case 'S':
          if (!in_class) {
            built = fmt::format("[^{}]", kSpaceSet);
            repl = built;
          }
          break;
        default:
          break;
      }
      if (repl.empty()) {
        out.append(p.substr(i, 2));
      } else {
        out.append(repl);
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out.push_back(c);
      ++i;
      // A ']' right after '[' or '[^' is a literal member.
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);
      continue;
    }
    // Copied whole, since the ']' of ":]" would otherwise seem to close the class, and a later \w
    // would get brackets inside brackets. With no ":]" ahead only the '[' is copied.
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      // A named class such as [:alpha:] inside brackets.
      const std::size_t stop = p.find(":]", i + 2);
      const std::size_t to = stop == std::string_view::npos ? i + 1 : stop + 2;
      out.append(p.substr(i, to - i));
      i = to;
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out.push_back(c);
    ++i;
  }
  return out;
}

AppResult<std::shared_ptr<const re2::RE2>> build_search_regex(std::string_view pattern,
                                                              bool case_sensitive) {
  // The limit applies to the pattern as given; the rewriting below may make it longer.
  if (pattern.size() > kMaxSearchPatternBytes)
    return std::unexpected(app_error(AppErrorKind::Invalid, "搜索表达式超过 64 KiB 上限"));
  re2::RE2::Options opt;
  opt.set_case_sensitive(case_sensitive);
  opt.set_log_errors(false);
  // Groups need not be recorded, since match_regex asks only for the span of the whole match.
  opt.set_never_capture(true);
  // RE2 gives two thirds of max_mem to the compiled program and the rest to its automata.
  opt.set_max_mem(kSearchProgramBytes / 2 * 3);
  // The compiled regex keeps this rewritten text as its pattern. private_copy compiles from it
  // directly, and SegmentSearch recognises the sets in it.
  const std::string rewritten = unicode_perl_classes(pattern);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(rewritten.data(), rewritten.size()), opt);
  // RE2 reports a bad pattern, or one too large for its memory limit, through ok() and does not
  // throw.
  if (!re->ok())
    return std::unexpected(
        app_error(AppErrorKind::Invalid, fmt::format("正则表达式无效：{}", re->error())));
  return re;
}

AppResult<SearchMatcher> prepare_search_matcher(std::string_view pattern, bool is_regex,
                                                bool case_sensitive) {
  SearchMatcher m;
  if (is_regex) {
    auto re = build_search_regex(pattern, case_sensitive);
    if (!re) return std::unexpected(re.error());
    m.form_ = SearchForm::Regex;
    // regex_ is set together with the Regex form only, and match_line_keeping relies on that when
    // it dereferences the pointer.
    m.regex_ = std::move(*re);
  } else if (case_sensitive) {
    m.form_ = SearchForm::ExactLiteral;
    m.literal_ = std::string(pattern);
  } else {
    m.form_ = SearchForm::FoldedLiteral;
    m.literal_ = fold_lower(pattern);
  }
  return m;
}

SearchMatcher SearchMatcher::private_copy() const {
  SearchMatcher m = *this;
  if (regex_) {
    auto own = std::make_shared<const re2::RE2>(regex_->pattern(), regex_->options());
    // If the second compilation fails, the copy goes on sharing the original expression, which
    // still matches correctly.
    if (own->ok()) m.regex_ = std::move(own);
  }
  return m;
}

namespace {

std::optional<LineMatches> match_line_keeping(const SearchMatcher& matcher, std::string_view line,
                                              const std::atomic<bool>* cancel, std::size_t keep) {
  switch (matcher.form()) {
    case SearchForm::Regex:
      return match_regex(*matcher.regex(), line, cancel, keep);
    case SearchForm::ExactLiteral:
      return match_exact(matcher.literal(), line, cancel, keep);
    case SearchForm::FoldedLiteral:
      return match_folded(matcher.literal(), line, cancel, keep);
  }
  return LineMatches{};
}

}  // namespace

std::optional<LineMatches> match_probe_line(const SearchMatcher& matcher, std::string_view line,
                                            const std::atomic<bool>* cancel) {
  return match_line_keeping(matcher, line, cancel, kMaxHitColumns);
}

std::optional<std::uint32_t> count_probe_matches(const SearchMatcher& matcher,
                                                 std::string_view line,
                                                 const std::atomic<bool>* cancel) {
  // With keep at 0, need_columns is false from the first match, so no column is ever worked out.
  auto m = match_line_keeping(matcher, line, cancel, 0);
  if (!m) return std::nullopt;
  return m->count;
}

namespace {

// Up to kHitPreviewChars characters of `line` from byte `i` (tabs as spaces), "…" when more follow.
void append_preview_from(std::string_view line, std::size_t i, std::string& out) {
  std::size_t chars = 0;
  while (i < line.size() && chars < kHitPreviewChars) {
    const std::size_t start = i;
    if (line[i] == '\t') {
      out.push_back(' ');
      ++i;
    } else {
      i = std::min(next_char_end(line, i), line.size());
      out.append(line.substr(start, i - start));
    }
    ++chars;
  }
  // A line of exactly kHitPreviewChars characters leaves i at the end and gets no ellipsis.
  if (i < line.size()) out += "\xE2\x80\xA6";  // …
}

}  // namespace

std::string build_hit_preview(std::string_view line) {
  std::string out;
  append_preview_from(line, 0, out);
  return out;
}

HitView build_hit_view(std::string_view line, std::vector<std::uint32_t> columns) {
  // A first match at column 360 still fits, as 360 + 40 = 400; one at 361 moves the window.
  if (columns.empty() || columns.front() + kHitMatchRoom <= kHitPreviewChars)
    return HitView{build_hit_preview(line), std::move(columns)};
  // This cannot go below zero, because the first column is above 360 here. For 361, skip is 281
  // and the match lands at column 361 - 281 + 1 = 81 of the preview.
  const std::size_t skip = columns.front() - kHitLeadChars;
  std::size_t i = 0;
  // Columns count characters, so the start of the window is found by stepping over characters, not
  // bytes.
  for (std::size_t c = 0; c < skip && i < line.size(); ++c)
    i = std::min(next_char_end(line, i), line.size());
  HitView v;
  v.preview = "\xE2\x80\xA6";
  append_preview_from(line, i, v.preview);
  v.columns.reserve(columns.size());
  // The test also keeps the unsigned subtraction from wrapping. Columns beyond the end of the
  // preview are kept.
  for (const std::uint32_t c : columns)
    if (c >= skip) v.columns.push_back(static_cast<std::uint32_t>(c - skip + 1));
  return v;
}

}  // namespace kl
