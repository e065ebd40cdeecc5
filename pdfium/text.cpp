// Text pages: characters with boxes and sizes (read by text_source.cpp), rectangles of
// character runs, text inside a rectangle, and search.
#include "pdfium/internal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// Finished text pages hand their character arrays back for the next page to fill: a page
// holds thousands of characters, and a fresh array every page costs more in page faults
// than filling it does. A few arrays of ordinary size are kept, never a huge one: one for
// each of the threads a search may run on at once.
class SparePool {
 public:
  std::vector<TextChar> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<TextChar> v = std::move(spare_.back());
    spare_.pop_back();
    return v;
  }
  void give(std::vector<TextChar>&& v) {
    if (v.capacity() == 0 || v.capacity() > kMaxChars) return;
    v.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < kMaxArrays) spare_.push_back(std::move(v));
  }

 private:
  static constexpr size_t kMaxChars = 1 << 16;
  static constexpr size_t kMaxArrays = 4;
  std::mutex mutex_;
  std::vector<std::vector<TextChar>> spare_;
};

SparePool& spare_pool() {
  static SparePool* pool = new SparePool;  // never destroyed: pages may close during exit
  return *pool;
}

bool valid_index(const kl_fpdf_textpage* tp, int index) {
  return tp && index >= 0 && static_cast<size_t>(index) < tp->chars.size();
}

bool is_line_break(const TextChar& c) { return c.generated && (c.cp == '\r' || c.cp == '\n'); }

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

char32_t fold(char32_t c) { return g_unichar_tolower(c); }

bool is_space(char32_t c) { return g_unichar_isspace(c); }

// Letters and digits of alphabetic scripts join a word; ideographs stand alone, so a
// whole-word search for a CJK word is not defeated by its neighbours.
bool is_word_char(char32_t c) {
  if (c < 0x80) return g_ascii_isalnum(static_cast<gchar>(c));
  return c < 0x2E80 && g_unichar_isalnum(c);
}

// A character's box centre on one axis, the same expression for every path below.
double centre(float a, float b) { return (a + b) / 2.0; }

// One entry per line with the extent of its characters' box centres. A centre that is not
// a number fails every comparison, so its character lies in any rectangle: its line is
// always looked at.
void build_index(kl_fpdf_textpage* tp) {
  tp->index_built = true;
  const auto& chars = tp->chars;
  auto& lines = tp->lines;
  lines.clear();
  for (size_t i = 0; i < chars.size(); ++i) {
    const TextChar& c = chars[i];
    if (lines.empty() || chars[static_cast<size_t>(lines.back().first)].line != c.line) {
      const double inf = std::numeric_limits<double>::infinity();
      lines.push_back({static_cast<int>(i), static_cast<int>(i), inf, -inf, inf, -inf});
    }
    kl_fpdf_textpage::LineSpan& l = lines.back();
    l.end = static_cast<int>(i) + 1;
    if (is_line_break(c)) continue;
    const double cx = centre(c.left, c.right), cy = centre(c.top, c.bottom);
    if (std::isnan(cx) || std::isnan(cy)) l.always = true;
    if (cx < l.min_x) l.min_x = cx;
    if (cx > l.max_x) l.max_x = cx;
    if (cy < l.min_y) l.min_y = cy;
    if (cy > l.max_y) l.max_y = cy;
  }
}

// The text of the characters whose box centre lies in [x0, x1] x [y0, y1], in text order,
// with "\r\n" where the line changes.
const std::u16string& bounded_text(kl_fpdf_textpage* tp, double x0, double x1, double y0,
                                   double y1) {
  if (tp->last_valid && x0 == tp->last_x0 && x1 == tp->last_x1 && y0 == tp->last_y0 &&
      y1 == tp->last_y1)
    return tp->last_text;
  std::u16string& out = tp->last_text;
  out.clear();
  tp->last_valid = true;
  tp->last_x0 = x0;
  tp->last_x1 = x1;
  tp->last_y0 = y0;
  tp->last_y1 = y1;
  int last_line = -1;
  auto take = [&](const TextChar& c) {
    if (last_line >= 0 && c.line != last_line) out += u"\r\n";
    last_line = c.line;
    append_utf16(out, c.cp);
  };

  auto inside = [&](const TextChar& c) {
    if (is_line_break(c)) return false;
    const double cx = centre(c.left, c.right), cy = centre(c.top, c.bottom);
    return !(cx < x0 || cx > x1 || cy < y0 || cy > y1);
  };
  // The first lookup of a page is often the whole page and scans every character; later
  // ones (lines, search hits) skip the lines out of reach. A line is skipped only when no
  // centre of it can pass the test (comparisons with a NaN bound never skip).
  if (!tp->index_built && tp->lookups++ > 0) build_index(tp);
  if (tp->index_built) {
    for (const auto& l : tp->lines) {
      if (!l.always && (l.max_y < y0 || l.min_y > y1 || l.max_x < x0 || l.min_x > x1)) continue;
      for (int i = l.first; i < l.end; ++i) {
        const TextChar& c = tp->chars[static_cast<size_t>(i)];
        if (inside(c)) take(c);
      }
    }
    return out;
  }
  for (const TextChar& c : tp->chars)
    if (inside(c)) take(c);
  return out;
}

}  // namespace

extern "C" {

namespace {

FPDF_TEXTPAGE load_text_page(FPDF_PAGE page, bool shown) {
  if (!page) return nullptr;
  auto* tp = new kl_fpdf_textpage;
  tp->chars = spare_pool().take();
  // A page whose text cannot be read at all gives no text page (as PDFium does for a page
  // it cannot parse), never an empty one that would pass for a page without text.
  if (!klpdf::read_page_text(page, tp->chars, shown)) {
    spare_pool().give(std::move(tp->chars));
    delete tp;
    klpdf::set_last_error(FPDF_ERR_PAGE);
    return nullptr;
  }
  return tp;
}

}  // namespace

FPDF_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) { return load_text_page(page, false); }

FPDF_EXPORT FPDF_TEXTPAGE KLPDF_LoadShownTextPage(FPDF_PAGE page) {
  return load_text_page(page, true);
}

FPDF_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) {
  if (!text_page) return;
  spare_pool().give(std::move(text_page->chars));
  delete text_page;
}

FPDF_EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE text_page) {
  return text_page ? static_cast<int>(text_page->chars.size()) : -1;
}

FPDF_EXPORT unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index) {
  return valid_index(text_page, index) ? text_page->chars[static_cast<size_t>(index)].cp : 0;
}

FPDF_EXPORT FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect) {
  if (!rect || !valid_index(text_page, index)) return 0;
  const TextChar& c = text_page->chars[static_cast<size_t>(index)];
  rect->left = c.left;
  rect->top = c.top;
  rect->right = c.right;
  rect->bottom = c.bottom;
  return 1;
}

// The size as set on the page (the font size with the text's scaling applied).
FPDF_EXPORT double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index) {
  if (!valid_index(text_page, index)) return 0;
  return text_page->chars[static_cast<size_t>(index)].font_size;
}

// Poppler gives no per-character matrix; the scaling is already in the font size, so the
// matrix is a translation to the character's lower left corner.
FPDF_EXPORT FPDF_BOOL FPDFText_GetMatrix(FPDF_TEXTPAGE text_page, int index, FS_MATRIX* matrix) {
  if (!matrix || !valid_index(text_page, index)) return 0;
  const TextChar& c = text_page->chars[static_cast<size_t>(index)];
  *matrix = FS_MATRIX{1, 0, 0, 1, c.left, c.bottom};
  return 1;
}

// One rectangle per line of the run, the union of its characters' boxes; the generated
// line breaks add nothing.
FPDF_EXPORT int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count) {
  if (!text_page) return 0;
  text_page->rects.clear();
  int n = static_cast<int>(text_page->chars.size());
  if (start_index < 0 || start_index >= n) return 0;
  int end = count < 0 ? n : static_cast<int>(std::min<long long>(n, static_cast<long long>(start_index) + count));
  int cur_line = -1;
  for (int i = start_index; i < end; ++i) {
    const TextChar& c = text_page->chars[static_cast<size_t>(i)];
    if (is_line_break(c)) continue;
    if (c.line != cur_line || text_page->rects.empty()) {
      text_page->rects.push_back({c.left, c.top, c.right, c.bottom});
      cur_line = c.line;
      continue;
    }
    TextRect& r = text_page->rects.back();
    r.left = std::min<double>(r.left, c.left);
    r.right = std::max<double>(r.right, c.right);
    r.top = std::max<double>(r.top, c.top);
    r.bottom = std::min<double>(r.bottom, c.bottom);
  }
  return static_cast<int>(text_page->rects.size());
}

FPDF_EXPORT FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left,
                                       double* top, double* right, double* bottom) {
  if (!text_page || rect_index < 0 || static_cast<size_t>(rect_index) >= text_page->rects.size())
    return 0;
  if (!left || !top || !right || !bottom) return 0;
  const TextRect& r = text_page->rects[static_cast<size_t>(rect_index)];
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
  return 1;
}

// The characters whose box centre lies inside the rectangle, with "\r\n" between lines.
FPDF_EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top,
                                        double right, double bottom, unsigned short* buffer,
                                        int buflen) {
  if (!text_page) return 0;
  double x0 = std::min(left, right), x1 = std::max(left, right);
  double y0 = std::min(top, bottom), y1 = std::max(top, bottom);
  const std::u16string& out = bounded_text(text_page, x0, x1, y0, y1);
  if (!buffer || buflen <= 0) return static_cast<int>(out.size());
  size_t n = std::min(out.size(), static_cast<size_t>(buflen));
  for (size_t i = 0; i < n; ++i) buffer[i] = out[i];
  if (n < static_cast<size_t>(buflen)) {
    buffer[n] = 0;
    return static_cast<int>(n + 1);
  }
  return static_cast<int>(n);
}

// The query is split at white space; its words match in order with white space (line
// breaks included) between them, so a phrase broken across lines is found.
FPDF_EXPORT FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                              unsigned long flags, int start_index) {
  if (!text_page || !findwhat) return nullptr;
  auto* h = new kl_fpdf_schhandle;
  h->text = text_page;
  h->flags = flags;
  h->next_start = std::max(0, start_index);
  std::u32string word;
  for (size_t i = 0; findwhat[i]; ++i) {
    char32_t c = findwhat[i];
    if (c >= 0xD800 && c <= 0xDBFF && findwhat[i + 1] >= 0xDC00 && findwhat[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (findwhat[i + 1] - 0xDC00);
      ++i;
    }
    if (is_space(c)) {
      if (!word.empty()) h->words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word.push_back((flags & FPDF_MATCHCASE) ? c : fold(c));
  }
  if (!word.empty()) h->words.push_back(std::move(word));
  return h;
}

FPDF_EXPORT FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle) {
  if (!handle || handle->words.empty()) return 0;
  const auto& chars = handle->text->chars;
  const int n = static_cast<int>(chars.size());
  const bool match_case = handle->flags & FPDF_MATCHCASE;
  const bool whole = handle->flags & FPDF_MATCHWHOLEWORD;
  auto at = [&](int i) { return match_case ? chars[static_cast<size_t>(i)].cp : fold(chars[static_cast<size_t>(i)].cp); };

  for (int pos = handle->next_start; pos < n; ++pos) {
    int i = pos;
    bool ok = true;
    for (size_t w = 0; w < handle->words.size() && ok; ++w) {
      if (w > 0) {
        int spaces = 0;
        while (i < n && is_space(chars[static_cast<size_t>(i)].cp)) ++i, ++spaces;
        if (spaces == 0) ok = false;
      }
      for (char32_t q : handle->words[w]) {
        if (!ok) break;
        if (i >= n || at(i) != q) ok = false;
        else ++i;
      }
    }
    if (!ok) continue;
    if (whole) {
      const auto& first = handle->words.front();
      const auto& last = handle->words.back();
      if (pos > 0 && is_word_char(chars[static_cast<size_t>(pos - 1)].cp) && is_word_char(first.front()))
        continue;
      if (i < n && is_word_char(chars[static_cast<size_t>(i)].cp) && is_word_char(last.back()))
        continue;
    }
    handle->result_start = pos;
    handle->result_count = i - pos;
    handle->next_start = i;
    return 1;
  }
  handle->next_start = n;
  return 0;
}

FPDF_EXPORT int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle) {
  return handle ? handle->result_start : 0;
}

FPDF_EXPORT int FPDFText_GetSchCount(FPDF_SCHHANDLE handle) {
  return handle ? handle->result_count : 0;
}

FPDF_EXPORT void FPDFText_FindClose(FPDF_SCHHANDLE handle) { delete handle; }

// Every document has its own Poppler objects (its core document, resources, fonts and
// text pages); what documents share is set up once by library_init before the first load
// returns, and the rest of Poppler's shared state is under its own locks (global
// parameters, character maps). Text layout draws nothing, so the font engine that
// drawing shares between documents is not involved. The spare arrays are under a lock.
FPDF_EXPORT FPDF_BOOL KLPDF_ConcurrentTextDocuments() {
  return 1;
}

}  // extern "C"
