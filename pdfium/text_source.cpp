// Page text from Poppler's text layout engine itself (the one pdftotext uses): words in
// reading order, grouped in lines, each character with its box and font size.
//
// poppler-glib only offers text through its selection code, which walks from a start point
// to an end point in reading order. On pages with several columns, or with a word at the
// very edge of the page, that walk starts or stops in the wrong block and silently leaves
// whole blocks out (sometimes the whole page). Reading the word list directly has no such
// start and end, so every word of the page is there, with its box from the same word.
//
// The core library is reached through the document's core view (core_doc.cpp), the same one
// its pages are drawn from.
#include "pdfium/internal.hpp"

#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>

namespace {

float to_float(double v) { return static_cast<float>(v); }

// Poppler's Unicode values are plain numbers; what is not a Unicode scalar value becomes
// U+FFFD, so the UTF-16 the callers read is always well formed (as the validated UTF-8 of
// poppler-glib's text was).
char32_t code_point(Unicode u) {
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0xFFFD;
  return static_cast<char32_t>(u);
}

// A page whose text takes longer than this to lay out is cut short: what was read by then
// is the page's text. Drawing has its own budget, set by the caller.
constexpr std::chrono::seconds kTextBudget{10};

// Lines arrive in display order, left to right. Right-to-left runs (Hebrew, Arabic) are
// turned into logical order the way pdftotext turns them: on a page whose characters are
// mostly left-to-right, every right-to-left run is reversed in place; otherwise the whole
// line is reversed and the left-to-right runs in it (Latin words, digits) are turned back.
// Characters keep their own boxes, so rectangles still cover the glyphs.
// Bidirectional classes, as ICU's character data gives them.
bool strong_r(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}
bool strong_l(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT; }
bool number(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER;
}

void reorder_line(std::vector<TextChar>& chars, std::size_t first, std::size_t end,
                  bool primary_lr) {
  auto is_r = [&](std::size_t i) { return strong_r(chars[i].cp); };
  auto is_l = [&](std::size_t i) { return strong_l(chars[i].cp) || number(chars[i].cp); };
  bool any_r = false;
  for (std::size_t i = first; i < end && !any_r; ++i) any_r = is_r(i);
  if (!any_r) return;
  auto begin = chars.begin();
  if (primary_lr) {
    std::size_t i = first;
    while (i < end) {
      while (i < end && !is_r(i)) ++i;  // left-to-right section stays
      std::size_t j = i;
      while (j < end && !is_l(j)) ++j;  // right-to-left section up to the next strong L
      // Neutrals (spaces, punctuation) at the end of the section belong to what follows.
      std::size_t k = j;
      while (k > i && !is_r(k - 1)) --k;
      std::reverse(begin + static_cast<std::ptrdiff_t>(i), begin + static_cast<std::ptrdiff_t>(k));
      i = j;
    }
    return;
  }
  std::reverse(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(end));
  std::size_t i = first;
  while (i < end) {
    while (i < end && !is_l(i)) ++i;
    std::size_t j = i;
    while (j < end && !is_r(j)) ++j;
    std::size_t k = j;
    while (k > i && !is_l(k - 1)) --k;
    std::reverse(begin + static_cast<std::ptrdiff_t>(i), begin + static_cast<std::ptrdiff_t>(k));
    i = j;
  }
}

void to_logical_order(std::vector<TextChar>& chars) {
  // No right-to-left letter lies below the Hebrew block: a page without any character from
  // there on has nothing to turn, and most pages are spared the classification.
  if (std::none_of(chars.begin(), chars.end(), [](const TextChar& c) { return c.cp >= 0x0590; }))
    return;
  long balance = 0;  // left-to-right characters minus right-to-left ones, as pdftotext counts
  for (const TextChar& c : chars) {
    if (strong_l(c.cp)) ++balance;
    else if (strong_r(c.cp)) --balance;
  }
  const bool primary_lr = balance >= 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && !chars[i].generated) continue;
    if (i > first) reorder_line(chars, first, i, primary_lr);
    first = i + 1;
  }
}

}  // namespace

namespace klpdf {

// One TextChar per code point of every word, in reading order. Words of a line are joined by
// one space where Poppler saw a gap; lines (also those of different blocks and columns) are
// separated by the generated pair "\r\n". Boxes are in PDF user space (y up).
bool read_page_text(kl_fpdf_page* page, std::vector<TextChar>& out, bool shown) {
  PDFDoc* doc = core_doc(page->doc);
  if (!doc) return false;
  if (page->index < 0 || page->index >= doc->getNumPages()) return true;
  TextOutputDev dev(nullptr, false, 0, false, false);
  if (!dev.isOk()) return false;
  Deadline deadline(kTextBudget);
  // 72 dpi, the page's own rotation, its crop box: the coordinates poppler-glib uses for
  // the same page, so origin and height convert them as for the drawing. Annotations
  // (form-field appearances among them) are not page content: they are read only when the
  // caller asks for what the page shows, and then in the order pdftotext reads them.
  if (shown)
    doc->displayPage(&dev, page->index + 1, 72, 72, 0, false, true, false, &Deadline::passed,
                     &deadline, nullptr, nullptr);
  else
    doc->displayPage(&dev, page->index + 1, 72, 72, 0, false, true, false, &Deadline::passed,
                     &deadline, [](Annot*, void*) { return false; }, nullptr);
  TextPage* text = dev.takeText();
  if (!text) return false;
  const double h = page->height, ox = page->origin_x, oy = page->origin_y;
  auto set_box = [&](TextChar& ch, double x1, double y1, double x2, double y2) {
    ch.left = to_float(std::min(x1, x2) + ox);
    ch.right = to_float(std::max(x1, x2) + ox);
    ch.top = to_float(oy + h - std::min(y1, y2));
    ch.bottom = to_float(oy + h - std::max(y1, y2));
  };
  {
    TextWordList words(text, false);
    const int n = words.getLength();
    int line = 0;
    for (int i = 0; i < n; ++i) {
      const TextWord* w = words.get(i);
      const int len = w->getLength();
      const float size = to_float(w->getFontSize());
      for (int k = 0; k < len; ++k) {
        TextChar ch;
        ch.cp = code_point(*w->getChar(k));
        ch.line = line;
        ch.font_size = size;
        double x1, y1, x2, y2;
        w->getCharBBox(k, &x1, &y1, &x2, &y2);
        set_box(ch, x1, y1, x2, y2);
        out.push_back(ch);
      }
      if (i + 1 == n) break;
      const TextWord* next = w->getNext();
      if (next) {
        if (!w->getSpaceAfter() || out.empty()) continue;
        // The space covers the gap between the two words, at the height of the first.
        TextChar sp;
        sp.cp = ' ';
        sp.line = line;
        sp.font_size = size;
        double ax1, ay1, ax2, ay2, bx1, by1, bx2, by2;
        w->getBBox(&ax1, &ay1, &ax2, &ay2);
        next->getBBox(&bx1, &by1, &bx2, &by2);
        // The gap lies between the facing sides of the two words, whatever the direction.
        if (w->getRotation() % 2 == 0)
          set_box(sp, std::min(ax2, bx2), ay1, std::max(ax1, bx1), ay2);
        else
          set_box(sp, ax1, std::min(ay2, by2), ax2, std::max(ay1, by1));
        out.push_back(sp);
        continue;
      }
      // End of a line: "\r\n" at the lower right corner of the character before it.
      if (out.empty()) continue;
      TextChar brk;
      brk.line = line;
      brk.generated = true;
      brk.left = brk.right = out.back().right;
      brk.top = brk.bottom = out.back().bottom;
      brk.cp = '\r';
      out.push_back(brk);
      brk.cp = '\n';
      out.push_back(brk);
      ++line;
    }
    // A word list ends on a word; a page that ends with an empty line gives none.
    while (!out.empty() && out.back().generated) out.pop_back();
  }
  text->decRefCnt();
  to_logical_order(out);
  return true;
}

}  // namespace klpdf
