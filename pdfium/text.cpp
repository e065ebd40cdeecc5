// Text pages: characters with boxes and sizes, rectangles of character runs, text inside a
// rectangle, and search.
#include "pdfium/internal.hpp"

#include <algorithm>
#include <cmath>

namespace {

float to_float(double v) { return static_cast<float>(v); }

// Poppler's inter-word spaces and "\n" line ends come with its text; PDFium instead gives
// a line end as two generated characters "\r\n", which is what callers expect.
void build_chars(kl_fpdf_page* page, std::vector<TextChar>& out) {
  char* text = poppler_page_get_text(page->page);
  if (!text) return;
  PopplerRectangle* rects = nullptr;
  guint n_rects = 0;
  if (!poppler_page_get_text_layout(page->page, &rects, &n_rects)) {
    rects = nullptr;
    n_rects = 0;
  }
  GList* attrs = poppler_page_get_text_attributes(page->page);
  GList* attr = attrs;

  const double h = page->height;
  int line = 0;
  guint index = 0;  // index into poppler's characters (and rectangles)
  const char* p = text;
  if (!g_utf8_validate(text, -1, nullptr)) {
    g_free(text);
    g_free(rects);
    poppler_page_free_text_attributes(attrs);
    return;
  }
  for (; *p; p = g_utf8_next_char(p), ++index) {
    gunichar c = g_utf8_get_char(p);
    while (attr && static_cast<PopplerTextAttributes*>(attr->data)->end_index < static_cast<gint>(index))
      attr = attr->next;
    float size = 0;
    if (attr) {
      auto* a = static_cast<PopplerTextAttributes*>(attr->data);
      if (a->start_index <= static_cast<gint>(index)) size = to_float(a->font_size);
    }
    if (c == '\n') {
      if (!*g_utf8_next_char(p)) break;  // no line end after the last line
      TextChar brk;
      if (!out.empty()) {
        const TextChar& prev = out.back();
        brk.left = brk.right = prev.right;
        brk.top = brk.bottom = prev.bottom;
      }
      brk.line = line;
      brk.generated = true;
      brk.cp = '\r';
      out.push_back(brk);
      brk.cp = '\n';
      out.push_back(brk);
      ++line;
      continue;
    }
    TextChar ch;
    ch.cp = c;
    ch.line = line;
    ch.font_size = size;
    if (index < n_rects) {
      const PopplerRectangle& r = rects[index];
      double x1 = std::min(r.x1, r.x2), x2 = std::max(r.x1, r.x2);
      double y1 = std::min(r.y1, r.y2), y2 = std::max(r.y1, r.y2);
      ch.left = to_float(x1 + page->origin_x);
      ch.right = to_float(x2 + page->origin_x);
      ch.top = to_float(page->origin_y + h - y1);
      ch.bottom = to_float(page->origin_y + h - y2);
    }
    out.push_back(ch);
  }
  g_free(text);
  g_free(rects);
  poppler_page_free_text_attributes(attrs);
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

}  // namespace

extern "C" {

FPDF_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  if (!page) return nullptr;
  auto* tp = new kl_fpdf_textpage;
  build_chars(page, tp->chars);
  return tp;
}

FPDF_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) { delete text_page; }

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
  return valid_index(text_page, index) ? text_page->chars[static_cast<size_t>(index)].font_size : 0;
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
  std::u16string out;
  int last_line = -1;
  for (const TextChar& c : text_page->chars) {
    if (is_line_break(c)) continue;
    double cx = (c.left + c.right) / 2.0, cy = (c.top + c.bottom) / 2.0;
    if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
    if (last_line >= 0 && c.line != last_line) out += u"\r\n";
    last_line = c.line;
    append_utf16(out, c.cp);
  }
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

}  // extern "C"
