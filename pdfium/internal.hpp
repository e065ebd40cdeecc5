// Private structures of libpdfium.so. The public handles of kl_pdfium.h point at these.
#pragma once

#include "pdfium/include/kl_pdfium.h"

#include <poppler.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct kl_fpdf_dest {
  int page_index = -1;
};

// One outline item. The whole outline of a document is read once, on the first call that
// asks for it, into nodes owned by the document; handles stay valid until it is closed.
struct kl_fpdf_bookmark {
  std::u16string title;
  bool has_dest = false;
  kl_fpdf_dest dest;
  kl_fpdf_bookmark* first_child = nullptr;
  kl_fpdf_bookmark* next = nullptr;
};

struct kl_fpdf_form_handle {
  struct kl_fpdf_document* doc = nullptr;
};

class PDFDoc;
class SplashBitmap;
class SplashOutputDev;

namespace klpdf {
struct CoreDoc;
}

struct kl_fpdf_document {
  PopplerDocument* doc = nullptr;
  GBytes* bytes = nullptr;  // memory documents: the caller's buffer, not copied
  // Block-reader documents: the caller's record, read again for the text source.
  std::unique_ptr<FPDF_FILEACCESS> access;
  std::optional<std::string> password;
  // Poppler's core view of the same bytes, for drawing and text; opened on first use.
  klpdf::CoreDoc* core = nullptr;
  bool core_failed = false;
  int page_count = 0;
  int form_type = -1;  // cached FPDF_GetFormType answer, -1 until asked
  kl_fpdf_form_handle* form = nullptr;
  bool outline_loaded = false;
  std::deque<kl_fpdf_bookmark> outline;  // deque: node addresses never move
  kl_fpdf_bookmark* outline_first = nullptr;
};

struct kl_fpdf_page {
  kl_fpdf_document* doc = nullptr;
  PopplerPage* page = nullptr;
  int index = 0;
  double width = 0;   // points, as displayed (page rotation applied)
  double height = 0;
  // Offset that turns display coordinates into PDF user space (unrotated pages only).
  double origin_x = 0;
  double origin_y = 0;
  // A progressive render that was paused: FPDF_RenderPage_Continue draws it again.
  struct PausedRender {
    kl_fpdf_bitmap* bitmap;
    int start_x, start_y, size_x, size_y, rotate, flags;
  };
  std::optional<PausedRender> paused;
};

struct kl_fpdf_bitmap {
  int width = 0;
  int height = 0;
  int format = 0;
  int stride = 0;
  uint8_t* buffer = nullptr;
  bool owned = false;
  size_t capacity = 0;  // bytes of an owned buffer (it may be larger than the bitmap)
  // An owned buffer is only seen through FPDFBitmap_GetBuffer, so until then a fill of the
  // whole bitmap (the zeroes of a new bitmap, a white background) waits here until something
  // reads the buffer or draws only part of it; a page drawn over all of it drops it.
  bool fill_pending = false;
  uint8_t fill_px[4] = {};
  // FPDFBitmap_GetBuffer was called: the buffer must stay where it is.
  bool buffer_seen = false;
};

struct TextChar {
  char32_t cp = 0;
  float left = 0, top = 0, right = 0, bottom = 0;  // user space, y up
  float font_size = 0;
  int line = 0;
  bool generated = false;  // line breaks this library inserts
};

struct TextRect {
  double left, top, right, bottom;
};

// A text page reads its characters, boxes and font sizes from Poppler's text engine once,
// when loaded; it needs neither its page nor its document afterwards.
struct kl_fpdf_textpage {
  std::vector<TextChar> chars;
  std::vector<TextRect> rects;  // result of the last FPDFText_CountRects

  // Bounded-text lookup: each line's span of characters and the extent of their box
  // centres, so a rectangle only looks at the characters of the lines it can reach.
  struct LineSpan {
    int first, end;                // characters [first, end), line breaks included
    double min_x, max_x, min_y, max_y;
    bool always = false;           // some centre is not a number: never skipped
  };
  int lookups = 0;                 // rectangles asked for so far (repeats not counted)
  bool index_built = false;
  std::vector<LineSpan> lines;

  // Callers ask for the length and then for the text of the same rectangle.
  bool last_valid = false;
  double last_x0 = 0, last_x1 = 0, last_y0 = 0, last_y1 = 0;
  std::u16string last_text;
};

struct kl_fpdf_schhandle {
  const kl_fpdf_textpage* text = nullptr;
  std::vector<std::u32string> words;  // the query split at white space, case-folded unless match case
  unsigned long flags = 0;
  int next_start = 0;
  int result_start = -1;
  int result_count = 0;
};

// UTF-16LE with a terminating zero unit into a caller's buffer, PDFium's convention for
// titles and metadata: returns the byte count including the terminator.
unsigned long klpdf_copy_utf16(const std::u16string& s, void* buffer, unsigned long buflen);
std::u16string klpdf_utf8_to_utf16(const std::string& s);

namespace klpdf {

void set_last_error(unsigned long code);
void library_init();  // idempotent, thread-safe
// Waits for the font set-up that library_init starts in the background (drawing needs it).
void fonts_ready();

// A time budget polled by Poppler's abort check while it draws or lays out text.
struct Deadline {
  explicit Deadline(std::chrono::steady_clock::duration budget)
      : end(std::chrono::steady_clock::now() + budget) {}
  std::chrono::steady_clock::time_point end;
  bool hit = false;
  // Poppler's abort-check callback; `self` is the Deadline.
  static bool passed(void* self) {
    auto* d = static_cast<Deadline*>(self);
    if (!d->hit && std::chrono::steady_clock::now() >= d->end) d->hit = true;
    return d->hit;
  }
};

// The document in Poppler's core library (see core_doc.cpp), or null when it does not open.
PDFDoc* core_doc(kl_fpdf_document* d);
void core_doc_free(CoreDoc* core);

// Page text in reading order from Poppler's text engine (see text_source.cpp). False when
// the page's text cannot be read at all (the document does not open in the core library).
// With `shown` the text of the annotations drawn over the page (form fields, stamps, free
// text) comes with the page's content, as pdftotext reads it; without it the content alone.
bool read_page_text(kl_fpdf_page* page, std::vector<TextChar>& out, bool shown = false);

// Buffers for bitmaps: the buffer of the last destroyed bitmap is kept for the next. A fresh
// buffer is zeroed; a kept one is not, and `dirty` says so (the bitmap zeroes it, when
// something looks at it before it is drawn over).
uint8_t* bitmap_buffer_take(size_t size, size_t* capacity, bool* dirty);
// The largest buffer kept for reuse (a Letter page at 200 dpi in BGRA); a document's
// drawing devices also keep their page bitmaps up to this size.
inline constexpr size_t kKeptBitmapMax = 32u << 20;
void bitmap_buffer_give(uint8_t* buffer, size_t capacity);

// GInputStream over an FPDF_FILEACCESS block reader (seekable, reads on demand).
GInputStream* file_access_stream_new(const FPDF_FILEACCESS& access);

// Drawing a page slice (splash_draw.cpp).
enum class AnnotSet { All, NoWidgets, None, OnlyWidgets };
enum class DrawOutcome { Done, Stopped, Failed };
using AbortCheck = std::function<bool()>;

// Below this resolution a page is drawn larger and reduced (see splash_draw.cpp).
inline constexpr double kSupersampleBelowDpi = 36.0;

struct SliceRequest {
  int size_x = 0, size_y = 0;  // the whole page in device pixels
  int rotate = 0;              // extra quarter turns clockwise
  int slice_x = 0, slice_y = 0, slice_w = 0, slice_h = 0;  // the part drawn
  bool printing = false;
  bool smooth_text = true;
  bool smooth_paths = true;
  AnnotSet annots = AnnotSet::All;
  const AbortCheck* abort = nullptr;  // asked now and then; true stops the drawing
};

// Slice_w by slice_h pixels as R, G, B rows. Drawn at their own size they are the device's
// own bitmap, drawn on a transparent sheet: each pixel has its coverage in `alpha_row`, and
// lies on white paper as `on_white` puts it (the copy into the caller's bitmap does that in
// the same pass, instead of Splash compositing the whole page first). Drawn larger and
// reduced, they are already on white and `alpha_row` is null.
struct SliceImage {
  SliceImage();
  ~SliceImage();
  SliceImage(const SliceImage&) = delete;
  SliceImage& operator=(const SliceImage&) = delete;
  const uint8_t* row(int y) const;
  const uint8_t* alpha_row(int y) const;
  // Takes the bitmap from the device, so that the device's next drawing leaves it alone.
  void keep();
  SplashOutputDev* device = nullptr;
  SplashBitmap* view = nullptr;  // the device's bitmap, or `owned`
  std::unique_ptr<SplashBitmap> owned;
  std::vector<uint8_t> reduced;  // when drawn larger: the reduced rows, 3 bytes a pixel
  int reduced_stride = 0;
};

// A colour component of a pixel drawn with coverage `a` over white paper: the blend Splash
// applies when it lays a page on its paper colour, to the same rounding.
inline uint8_t on_white(unsigned c, unsigned a) {
  const unsigned x = (255 - a) * 255 + a * c;
  return static_cast<uint8_t>((x + (x >> 8) + 0x80) >> 8);
}

DrawOutcome draw_slice(kl_fpdf_page* page, const SliceRequest& req, SliceImage& out);

}  // namespace klpdf
