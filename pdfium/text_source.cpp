// Page text from Poppler's text layout engine itself (the one pdftotext uses): words in
// reading order, grouped in lines, each character with its box and font size.
//
// poppler-glib only offers text through its selection code, which walks from a start point
// to an end point in reading order. On pages with several columns, or with a word at the
// very edge of the page, that walk starts or stops in the wrong block and silently leaves
// whole blocks out (sometimes the whole page). Reading the word list directly has no such
// start and end, so every word of the page is there, with its box from the same word.
//
// The core library is reached through its own document object, opened over the same bytes
// (or the same block reader) when a document's first text page is loaded.
#include "pdfium/internal.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// A BaseStream over an FPDF_FILEACCESS block reader: Poppler reads only what it needs.
class AccessStream final : public BaseStream {
 public:
  AccessStream(const FPDF_FILEACCESS& access, Goffset start, bool limited, Goffset length,
               Object&& dict)
      : BaseStream(std::move(dict), length),
        access_(access),
        start_(start),
        limited_(limited),
        buf_pos_(start) {}
  ~AccessStream() override { close(); }

  BaseStream* copy() override {
    return new AccessStream(access_, start_, limited_, length, dict.copy());
  }
  Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override {
    return new AccessStream(access_, start, limited, length, std::move(dict));
  }
  StreamKind getKind() const override { return strWeird; }
  void reset() override {
    save_pos_ = getPos();
    saved_ = true;
    buf_pos_ = start_;
    ptr_ = end_ = buf_;
  }
  void close() override {
    if (!saved_) return;
    setPos(save_pos_);
    saved_ = false;
  }
  int getChar() override { return (ptr_ >= end_ && !fill()) ? EOF : (*ptr_++ & 0xff); }
  int lookChar() override { return (ptr_ >= end_ && !fill()) ? EOF : (*ptr_ & 0xff); }
  Goffset getPos() override { return buf_pos_ + (ptr_ - buf_); }
  void setPos(Goffset pos, int dir = 0) override {
    const Goffset size = file_size();
    if (dir >= 0) {
      buf_pos_ = std::clamp<Goffset>(pos, 0, size);
    } else {
      buf_pos_ = size - std::clamp<Goffset>(pos, 0, size);
    }
    ptr_ = end_ = buf_;
  }
  Goffset getStart() override { return start_; }
  void moveStart(Goffset delta) override {
    start_ += delta;
    buf_pos_ = start_;
    ptr_ = end_ = buf_;
  }
  int getUnfilteredChar() override { return getChar(); }
  void unfilteredReset() override { reset(); }

 private:
  bool hasGetChars() override { return true; }
  int getChars(int n_chars, unsigned char* buffer) override {
    int n = 0;
    while (n < n_chars) {
      if (ptr_ >= end_ && !fill()) break;
      const int m = std::min<int>(static_cast<int>(end_ - ptr_), n_chars - n);
      std::memcpy(buffer + n, ptr_, static_cast<size_t>(m));
      ptr_ += m;
      n += m;
    }
    return n;
  }

  Goffset file_size() const { return static_cast<Goffset>(access_.m_FileLen); }

  bool fill() {
    buf_pos_ += end_ - buf_;
    ptr_ = end_ = buf_;
    Goffset stop = file_size();
    if (limited_) stop = std::min(stop, start_ + length);
    if (buf_pos_ < 0 || buf_pos_ >= stop) return false;
    const auto n = static_cast<unsigned long>(std::min<Goffset>(sizeof buf_, stop - buf_pos_));
    if (!access_.m_GetBlock(access_.m_Param, static_cast<unsigned long>(buf_pos_),
                            reinterpret_cast<unsigned char*>(buf_), n))
      return false;
    end_ = buf_ + n;
    return true;
  }

  FPDF_FILEACCESS access_;
  Goffset start_;
  bool limited_;
  char buf_[16384];
  char* ptr_ = buf_;
  char* end_ = buf_;
  Goffset buf_pos_;
  Goffset save_pos_ = 0;
  bool saved_ = false;
};

float to_float(double v) { return static_cast<float>(v); }

// Poppler's Unicode values are plain numbers; what is not a Unicode scalar value becomes
// U+FFFD, so the UTF-16 the callers read is always well formed (as the validated UTF-8 of
// poppler-glib's text was).
char32_t code_point(Unicode u) {
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0xFFFD;
  return static_cast<char32_t>(u);
}

}  // namespace

namespace klpdf {

struct TextSource {
  std::unique_ptr<PDFDoc> doc;
};

void text_source_free(TextSource* source) { delete source; }

// Opened once per document, on its first text page; a document that does not open here
// (it opened through poppler-glib, so this is not expected) gives pages without text.
static PDFDoc* text_doc(kl_fpdf_document* d) {
  if (d->text_source) return d->text_source->doc.get();
  if (d->text_source_failed) return nullptr;
  std::optional<GooString> password;
  if (d->password) password.emplace(d->password->c_str());
  BaseStream* stream = nullptr;
  if (d->bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(d->bytes, &size);
    stream = new MemStream(static_cast<const char*>(data), 0, static_cast<Goffset>(size), Object(objNull));
  } else if (d->access) {
    stream = new AccessStream(*d->access, 0, false, static_cast<Goffset>(d->access->m_FileLen),
                              Object(objNull));
  } else {
    d->text_source_failed = true;
    return nullptr;
  }
  auto doc = std::make_unique<PDFDoc>(stream, password, password);  // owns the stream
  if (!doc->isOk()) {
    d->text_source_failed = true;
    return nullptr;
  }
  d->text_source = new TextSource{std::move(doc)};
  return d->text_source->doc.get();
}

// One TextChar per code point of every word, in reading order. Words of a line are joined by
// one space where Poppler saw a gap; lines (also those of different blocks and columns) are
// separated by the generated pair "\r\n". Boxes are in PDF user space (y up).
void read_page_text(kl_fpdf_page* page, std::vector<TextChar>& out) {
  PDFDoc* doc = text_doc(page->doc);
  if (!doc || page->index < 0 || page->index >= doc->getNumPages()) return;
  TextOutputDev dev(nullptr, false, 0, false, false);
  if (!dev.isOk()) return;
  // 72 dpi, the page's own rotation, its crop box: the coordinates poppler-glib uses for
  // the same page, so origin and height convert them as for the drawing. Annotations
  // (form-field appearances among them) are not page content and are left out.
  doc->displayPage(&dev, page->index + 1, 72, 72, 0, false, true, false, nullptr, nullptr,
                   [](Annot*, void*) { return false; }, nullptr);
  TextPage* text = dev.takeText();
  if (!text) return;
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
}

}  // namespace klpdf
