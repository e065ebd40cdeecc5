// The table of contents of a PDF: its own outline, or headings detected from the page text.
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "reader/engine/pdf/pdf_common.hpp"
#include "reader/engine/pdf/pdf_document.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"

namespace kl {
namespace {

using namespace pdfium;

// The walk ends as soon as this many titled entries are collected; those already found are kept.
constexpr std::size_t kMaxOutlineEntries = 2000;
constexpr std::uint32_t kMaxOutlineDepth = 8;  // levels 0 to 8
// Bookmarks visited at most, titled or not: ends outlines whose chains loop without titles.
constexpr std::size_t kMaxOutlineVisits = 200'000;
constexpr int kAutoTocMaxPages = 800;
// The clock is read only before pages 0, 25, 50 and so on, so a run can exceed the time budget by
// the pages in between.
constexpr int kAutoTocClockEvery = 25;
constexpr auto kAutoTocBudget = std::chrono::milliseconds(2500);
constexpr std::size_t kAutoTocMaxEntries = 500;

// ---------------------------------------------------------------------------------------
// Outline

struct OutlineWalk {
  // State shared by every level of the recursion in walk_outline.
  const Api& api;
  FPDF_DOCUMENT doc;
  std::vector<TocEntry>& out;
  // Page of the latest bookmark with a usable destination, in reading order across all levels. A
  // bookmark without one takes this page.
  std::uint32_t last_page = 1;
  std::unordered_set<FPDF_BOOKMARK> seen;
  // Set when a limit is hit; each level's loop tests it, so the whole recursion unwinds.
  bool done = false;
};

// Asks for the length in bytes first, then reads into a buffer of 16-bit units. An odd length is
// rounded up: 7 bytes give 4 units. A length of 0 means no title.
std::optional<std::string> bookmark_title(const Api& api, FPDF_BOOKMARK b) {
  const unsigned long len = call(api.FPDFBookmark_GetTitle, b, nullptr, 0);
  if (len == 0) return std::nullopt;
  std::vector<unsigned short> buf((len + 1) / 2, 0);
  // The second call may report another length: only what fits the buffer is read.
  const unsigned long got = call(api.FPDFBookmark_GetTitle, b, buf.data(), buf.size() * 2);
  std::size_t units = std::min<std::size_t>(buf.size(), got / 2);
  // The title ends at the first zero unit, so the terminator and anything behind it stay out of
  // the text.
  const auto nul = std::find(buf.begin(), buf.begin() + units, 0);
  units = static_cast<std::size_t>(nul - buf.begin());
  return utf16_to_utf8_strict({buf.data(), units});
}

// Visits a bookmark, then its children, then its next sibling, so entries come out in reading
// order. Siblings are handled by the loop and only children by recursion, which keeps the stack at
// nine levels however long a chain is.
void walk_outline(OutlineWalk& w, FPDF_BOOKMARK first, std::uint32_t depth) {
  for (FPDF_BOOKMARK b = first; b && !w.done;) {
    // A bookmark met again means the chain loops: stop here.
    if (!w.seen.insert(b).second || w.seen.size() > kMaxOutlineVisits) {
      // A repeated bookmark ends only this chain and the callers go on with theirs; passing the
      // visit limit ends the whole walk.
      if (w.seen.size() > kMaxOutlineVisits) w.done = true;
      return;
    }
    FPDF_BOOKMARK next = call(w.api.FPDFBookmark_GetNextSibling, w.doc, b);
    if (auto title = bookmark_title(w.api, b)) {
      const std::string_view t = pdf::trim_ws(*title);
      if (!t.empty()) {
        std::uint32_t page = w.last_page;
        if (FPDF_DEST dest = call(w.api.FPDFBookmark_GetDest, w.doc, b)) {
          const int index = call(w.api.FPDFDest_GetDestPageIndex, w.doc, dest);
          // A negative index means the destination has no page in this document. The upper bound
          // keeps page numbers at 65535 or below.
          if (index >= 0 && index <= 65534) {
            page = static_cast<std::uint32_t>(index) + 1;
            w.last_page = page;
          }
        }
        // The depth is the nesting in the outline, not among the entries: below an untitled
        // bookmark at depth 0, a titled child is still listed at depth 1.
        w.out.push_back(TocEntry{std::string(t), page, depth, std::nullopt});
        if (w.out.size() >= kMaxOutlineEntries) {
          w.done = true;
          return;
        }
      }
    }
    // Children are visited even when their parent had no title; those below level 8 are dropped.
    if (depth < kMaxOutlineDepth) {
      if (FPDF_BOOKMARK child = call(w.api.FPDFBookmark_GetFirstChild, w.doc, b)) {
        walk_outline(w, child, depth + 1);
      }
    }
    b = next;
  }
}

// ---------------------------------------------------------------------------------------
// Headings from page text

struct PageLine {
  std::string text;
  // Position from the top of the page, from 0, counted among the lines that have text.
  std::size_t lineIndex = 0;
  std::size_t pageLines = 0;
  std::uint32_t page = 1;
  // Largest character size on the line, or 0 if no character's matrix could be read.
  float size = 0;
};

struct LineBuild {
  std::vector<std::pair<float, char32_t>> chars;  // (x, code point)
  // Running average of the lower edges of the character boxes.
  float baseline = 0;
  float size = 0;
};

bool valid_scalar(unsigned int c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Rebuilds lines from character positions, not from the order PDFium lists them in: characters are
// grouped by height, lines sorted top to bottom, and each line's characters left to right.
void read_page_lines(const Api& api, FPDF_TEXTPAGE tp, std::uint32_t page_no,
                     std::vector<PageLine>& out) {
  std::vector<LineBuild> lines;
  const int n = call(api.FPDFText_CountChars, tp);
  for (int k = 0; k < n; ++k) {
    const unsigned int c = call(api.FPDFText_GetUnicode, tp, k);
    if (!valid_scalar(c)) continue;
    // Plain spaces stay because they separate words; line breaks, tabs and other blanks are
    // dropped, as position alone decides the lines.
    if (c != 0x20 && is_unicode_white_space(c)) continue;
    RectF box{};
    if (!call(api.FPDFText_GetLooseCharBox, tp, k, &box)) continue;
    const float x = std::min(box.left, box.right);
    const float y = std::min(box.top, box.bottom);
    float size = 0;
    Matrix m{};
    if (call(api.FPDFText_GetMatrix, tp, k, &m)) {
      // The font size is scaled by the matrix's vertical factor, since a PDF may set size 1 and
      // enlarge it: 1 with a factor of 18 counts as 18.
      size = static_cast<float>(call(api.FPDFText_GetFontSize, tp, k)) * m.d;
    }
    // Takes the first line within 2 units, in order of creation, not the nearest one.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const LineBuild& l) { return std::abs(l.baseline - y) <= 2.0f; });
    if (it != lines.end()) {
      it->chars.emplace_back(x, static_cast<char32_t>(c));
      // The newest character weighs half, so the line follows a slight slope: a baseline of 100
      // and a character at 102 give 101, and one at 103 then still joins.
      it->baseline = (y + it->baseline) * 0.5f;
      it->size = std::max(it->size, size);
    } else {
      lines.push_back(LineBuild{{{x, static_cast<char32_t>(c)}}, y, size});
    }
  }
  if (lines.size() >= 2) {
    // User space grows upwards, so the highest baseline is the top line.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LineBuild& a, const LineBuild& b) { return a.baseline > b.baseline; });
  }
  std::vector<std::pair<std::string, float>> kept;
  for (LineBuild& l : lines) {
    std::stable_sort(l.chars.begin(), l.chars.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [x, c] : l.chars) pdf::append_utf8(text, c);
    const std::string_view t = pdf::trim_ws(text);
    // Blank lines are dropped before numbering, so they affect neither a line's index nor the
    // page's line count.
    if (!t.empty()) kept.emplace_back(std::string(t), l.size);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.push_back(PageLine{std::move(kept[i].first), i, kept.size(), page_no, kept[i].second});
  }
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Expects text already stripped of white space. One to three digits count as a page number, so
// "2024" does not.
bool is_page_number_line(std::string_view compact) {
  if (compact.size() >= 1 && compact.size() <= 3 &&
      std::all_of(compact.begin(), compact.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  constexpr std::string_view kDi = "第", kYe = "页";
  // Both characters take 3 bytes in UTF-8, so 7 bytes is the least that leaves a digit between
  // them; the check also keeps the length passed to substr from wrapping.
  if (compact.size() >= 7 && compact.starts_with(kDi) && compact.ends_with(kYe)) {
    const std::string_view mid = compact.substr(kDi.size(), compact.size() - kDi.size() - kYe.size());
    return std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Counts code points, not bytes, so limits apply alike to Latin and Chinese text; next_scalar
// moves the index on.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    pdf::next_scalar(s, i);
    ++n;
  }
  return n;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out += pdf::next_scalar(s, i);
  return out;
}

bool is_small_cjk_numeral(char32_t c) {
  return std::u32string_view(U"一二三四五六七八九十").find(c) != std::u32string_view::npos;
}

bool is_chapter_numeral(char32_t c) {
  return is_ascii_digit(c) ||
         std::u32string_view(U"一二三四五六七八九十百千零两").find(c) != std::u32string_view::npos;
}

bool is_alphanumeric(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// 1 to 3 small numerals from `pos`, then one of `closers`, then a non-blank somewhere after.
bool enumeration_at(const std::u32string& u, std::size_t pos, std::u32string_view closers) {
  std::size_t k = pos;
  while (k < u.size() && is_small_cjk_numeral(u[k])) ++k;
  const std::size_t run = k - pos;
  if (run < 1 || run > 3 || k >= u.size() || closers.find(u[k]) == std::u32string_view::npos) {
    return false;
  }
  // The closer alone is not a heading: "二、" fails, "二、总则" passes.
  return std::any_of(u.begin() + static_cast<std::ptrdiff_t>(k) + 1, u.end(),
                     [](char32_t c) { return !is_unicode_white_space(c); });
}

// The level is the number of dotted parts less one: "2.1 Scope" has the prefix "2.1", two parts,
// and gives level 1.
std::optional<std::uint32_t> numbered_heading(std::string_view t) {
  // This limit is in bytes, so it allows about 16 Chinese characters.
  if (t.size() > 50) return std::nullopt;
  std::size_t p = 0;
  while (p < t.size() && ((t[p] >= '0' && t[p] <= '9') || t[p] == '.')) ++p;
  if (p == 0 || p >= t.size()) return std::nullopt;
  std::size_t after = p;
  if (!is_unicode_white_space(pdf::next_scalar(t, after))) return std::nullopt;
  if (pdf::trim_ws(t.substr(after)).empty()) return std::nullopt;
  std::uint32_t pieces = 0;
  std::size_t start = 0;
  const std::string_view prefix = t.substr(0, p);
  while (true) {
    const std::size_t dot = prefix.find('.', start);
    const std::string_view piece =
        prefix.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part comes from a leading, trailing or doubled dot. More than three digits in a
    // part, as in "2024 Report", is no section number.
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    ++pieces;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces < 1 || pieces > 4) return std::nullopt;
  return pieces - 1;
}

// Matches 第, 1 to 12 numerals and a marker: "第十二章 总则" has a run of 2, then 章, and gives level 1. A
// title after the marker is not required.
std::optional<std::uint32_t> chapter_marker(const std::u32string& u) {
  if (u.empty() || u[0] != U'第') return std::nullopt;
  std::size_t k = 1;
  while (k < u.size() && is_chapter_numeral(u[k])) ++k;
  const std::size_t run = k - 1;
  if (run < 1 || run >= 13) return std::nullopt;
  const std::u32string_view rest = std::u32string_view(u).substr(k);
  static constexpr std::pair<std::u32string_view, std::uint32_t> kMarkers[] = {
      {U"部分", 0}, {U"篇", 0}, {U"卷", 0}, {U"章", 1}, {U"节", 1}};
  for (const auto& [marker, level] : kMarkers) {
    if (rest.starts_with(marker)) return level;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> english_heading(std::string_view t) {
  static constexpr std::pair<std::string_view, std::uint32_t> kWords[] = {
      {"part ", 0}, {"chapter ", 0}, {"section ", 1}, {"appendix ", 1}};
  std::string lower(t);
  // Only ASCII letters change, so byte offsets in the lowered copy also hold in the original.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [word, level] : kWords) {
    if (lower.starts_with(word) && t.size() > word.size()) {
      std::size_t i = word.size();
      // The keyword must be followed directly by a letter or number, so "Chapter 3" passes and
      // "Chapter - 3" does not.
      if (is_alphanumeric(pdf::next_scalar(t, i))) return level;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// The first matching pattern decides the level, 0 being outermost. Numbered headings are tried
// first, keywords last.
std::optional<std::uint32_t> classify_heading(std::string_view text) {
  const std::string_view t = pdf::trim_ws(text);
  if (t.empty()) return std::nullopt;
  if (auto l = numbered_heading(t)) return l;
  const std::u32string u = to_u32(t);
  if (auto l = chapter_marker(u)) return l;
  if (enumeration_at(u, 0, U"、.．")) return 0;
  // Starts at 1 to skip the opening bracket; "（三）范围" ranks one level below "三、范围".
  if (!u.empty() && u[0] == U'（' && enumeration_at(u, 1, U"）")) return 1;
  return english_heading(t);
}

// Nullopt covers both a document that could not be opened and one without a titled bookmark, so
// callers fall back the same way.
std::optional<std::vector<TocEntry>> pdf_outline(const PdfInput& in) {
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  std::vector<TocEntry> out;
  // A null parent asks for the first top-level bookmark.
  if (FPDF_BOOKMARK first = call(api.FPDFBookmark_GetFirstChild, doc->get(), nullptr)) {
    OutlineWalk w{api, doc->get(), out, 1, {}, false};
    walk_outline(w, first, 0);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<TocEntry> pdf_auto_toc(const PdfInput& in) {
  if (auto outline = pdf_outline(in); outline && !outline->empty()) return std::move(*outline);

  std::vector<PageLine> lines;
  {
    // The session and document live only in this block; the lines own their text, so the analysis
    // below runs without holding the library.
    auto session = begin_session();
    if (!session) return {};
    const Api& api = session->api();
    auto doc = pdf::document_for(api, in, Forms::Skip);
    if (!doc) return {};
    const int limit = std::min(page_count(api, *doc), kAutoTocMaxPages);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < limit; ++i) {
      // When time runs out, the pages read so far still yield a table of contents.
      if (i % kAutoTocClockEvery == 0 && std::chrono::steady_clock::now() - start > kAutoTocBudget) {
        break;
      }
      Page page = load_page(api, *doc, i);
      // A page that fails to load is skipped, as headings from the others are still useful.
      if (!page) continue;
      // Headings are the page's own lines: a field's caption is never one.
      TextPage tp = load_text_page(api, page, true);
      if (!tp) continue;
      read_page_lines(api, tp.get(), static_cast<std::uint32_t>(i) + 1, lines);
    }
  }
  if (lines.empty()) return {};

  std::vector<float> sizes;
  sizes.reserve(lines.size());
  for (const PageLine& l : lines) sizes.push_back(l.size);
  std::sort(sizes.begin(), sizes.end());
  // The median line size stands for body text; the empty case has returned above, so the index is
  // valid.
  const float body = sizes[sizes.size() / 2];
  // Body size 10 gives 13.5, raised to 14; body size 12 gives 16.2.
  const float threshold = std::max(body * 1.35f, 14.0f);

  std::vector<TocEntry> out;
  for (const PageLine& l : lines) {
    std::string compact;
    for (std::size_t i = 0; i < l.text.size();) {
      const char32_t c = pdf::next_scalar(l.text, i);
      if (!is_unicode_white_space(c)) pdf::append_utf8(compact, c);
    }
    if (compact.empty() || is_page_number_line(compact)) continue;
    std::optional<std::uint32_t> level;
    if (scalar_count(l.text) <= 60 && l.size >= threshold) {
      // A short line in large type is a heading even without a known pattern, then at level 0.
      level = classify_heading(l.text).value_or(0);
    } else {
      level = classify_heading(l.text);
      // Body-sized or overlong lines need a pattern and, on pages of 13 lines or more, a place in
      // the top two fifths. Of 20 lines, index 7 passes (35 < 40) and index 8 does not (40 < 40).
      if (level && l.pageLines >= 13 && !(l.lineIndex * 5 < l.pageLines * 2)) level.reset();
    }
    if (!level) continue;
    // Drops a heading repeated directly after itself on the same page; only the last entry is
    // compared.
    if (!out.empty() && out.back().title == l.text && out.back().page == l.page) continue;
    out.push_back(TocEntry{l.text, l.page, *level, std::nullopt});
    if (out.size() >= kAutoTocMaxEntries) break;
  }
  return out;
}

}  // namespace kl
