// Bitmaps, page rendering (progressive too) and form-field drawing.
#include "pdfium/internal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {

int bytes_per_pixel(int format) {
  switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
  }
}

uint8_t gray_of(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// The part of the bitmap a rendering call may touch: the page rectangle clipped to it.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int w() const { return x1 - x0; }
  int h() const { return y1 - y0; }
};

Region clip_region(const kl_fpdf_bitmap* bm, int sx, int sy, int w, int h) {
  Region r;
  auto clamp = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
  r.x0 = clamp(sx, bm->width);
  r.y0 = clamp(sy, bm->height);
  r.x1 = clamp(static_cast<long long>(sx) + w, bm->width);
  r.y1 = clamp(static_cast<long long>(sy) + h, bm->height);
  return r;
}

// Writes one R, G, B pixel (on white) into the caller's bitmap in its format.
inline void put_pixel(uint8_t* p, int format, unsigned r, unsigned g, unsigned b, bool rgb_order,
                      bool gray) {
  if (gray || format == FPDFBitmap_Gray) {
    const uint8_t v = gray_of(r, g, b);
    if (format == FPDFBitmap_Gray) {
      p[0] = v;
      return;
    }
    r = g = b = v;
  }
  if (rgb_order) std::swap(r, b);
  p[0] = static_cast<uint8_t>(b);
  p[1] = static_cast<uint8_t>(g);
  p[2] = static_cast<uint8_t>(r);
  if (format == FPDFBitmap_BGRx || format == FPDFBitmap_BGRA) p[3] = 255;
}

// Pixel x of a slice row, laid on white.
inline void slice_pixel(const uint8_t* rgb, const uint8_t* alpha, int x, unsigned* r, unsigned* g,
                        unsigned* b) {
  const uint8_t* p = rgb + 3 * x;
  if (!alpha) {
    *r = p[0], *g = p[1], *b = p[2];
    return;
  }
  const unsigned a = alpha[x];
  *r = on_white(p[0], a), *g = on_white(p[1], a), *b = on_white(p[2], a);
}

// An opaque 4-byte pixel from the R, G, B bytes at the start of `v` (little-endian), as
// R, G, B, A or B, G, R, A bytes.
inline uint32_t opaque_pixel(uint32_t v, bool rgb_order) {
  return rgb_order ? (v | 0xFF000000u) : ((__builtin_bswap32(v) >> 8) | 0xFF000000u);
}

// One slice row into a 4-byte bitmap row, laid on white and opaque, as B, G, R, A or, with
// `rgb_order`, R, G, B, A, from pixel `x` on: the portable form. Runs of eight pixels that
// the page covers whole, or leaves empty, go without the blend.
void copy_row_4_from(uint8_t* dst, const uint8_t* rgb, const uint8_t* alpha, int x, int w,
                     bool rgb_order) {
  // Each group reads four bytes at its last pixel, one past it: x + 8 < w keeps that
  // byte inside the row.
  for (; x + 8 < w; x += 8) {
    uint64_t cover = ~uint64_t{0};
    if (alpha) std::memcpy(&cover, alpha + x, 8);
    if (cover == 0) {
      std::memset(dst + 4 * x, 0xFF, 32);
      continue;
    }
    if (cover == ~uint64_t{0}) {
      for (int k = 0; k < 8; ++k) {
        uint32_t v;
        std::memcpy(&v, rgb + 3 * (x + k), 4);
        v = opaque_pixel(v, rgb_order);
        std::memcpy(dst + 4 * (x + k), &v, 4);
      }
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      unsigned r, g, b;
      slice_pixel(rgb, alpha, x + k, &r, &g, &b);
      if (rgb_order) std::swap(r, b);
      const uint32_t v = b | (g << 8) | (r << 16) | 0xFF000000u;
      std::memcpy(dst + 4 * (x + k), &v, 4);
    }
  }
  for (; x < w; ++x) {
    unsigned r, g, b;
    slice_pixel(rgb, alpha, x, &r, &g, &b);
    if (rgb_order) std::swap(r, b);
    const uint32_t v = b | (g << 8) | (r << 16) | 0xFF000000u;
    std::memcpy(dst + 4 * x, &v, 4);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen pixels at a time with SSSE3 byte shuffles: the blend is done for four
// pixels at once in 16-bit lanes, with Splash's rounding (exact for coverage 0 and 255 too).
__attribute__((target("ssse3"))) void copy_row_4_ssse3(uint8_t* dst, const uint8_t* rgb,
                                                        const uint8_t* alpha, int w,
                                                        bool rgb_order) {
  // R, G, B of four pixels into four-byte slots (R, G, B, A or B, G, R, A); the fourth
  // byte is zero and set to 255 below.
  const __m128i spread = rgb_order
      ? _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
      : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i white = _mm_set1_epi8(-1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i c128 = _mm_set1_epi16(128);
  // Coverage of pixels 4k .. 4k + 3 of the sixteen, each copied to its pixel's four bytes.
  const __m128i fan[4] = {
      _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
      _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7),
      _mm_setr_epi8(8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11),
      _mm_setr_epi8(12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15)};
  auto blend_half = [&](__m128i c, __m128i a) {  // eight lanes: div255((255 - a) * 255 + a * c)
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(c255, a), c255), _mm_mullo_epi16(a, c));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), c128), 8);
  };
  int x = 0;
  // Sixteen-byte loads at pixels x .. x + 12 read up to byte 3 * x + 52 of the row.
  for (; x + 18 <= w; x += 16) {
    __m128i cover = alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x)) : white;
    const int all = _mm_movemask_epi8(_mm_cmpeq_epi8(cover, white));
    const int none = _mm_movemask_epi8(_mm_cmpeq_epi8(cover, zero));
    uint8_t* out = dst + 4 * x;
    if (none == 0xFFFF) {
      for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), white);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      __m128i c = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * (x + 4 * k))), spread);
      if (all != 0xFFFF) {
        // The alpha byte's coverage is 255 so that it blends to 255 like the paper.
        const __m128i a = _mm_or_si128(_mm_shuffle_epi8(cover, fan[k]), opaque);
        c = _mm_packus_epi16(blend_half(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(a, zero)),
                             blend_half(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(a, zero)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm_or_si128(c, opaque));
    }
  }
  copy_row_4_from(dst, rgb, alpha, x, w, rgb_order);
}
#endif

// One slice row into a 4-byte bitmap row, laid on white and opaque: the one pass over each
// page's pixels after Splash.
void copy_row_4(uint8_t* dst, const uint8_t* rgb, const uint8_t* alpha, int w, bool rgb_order) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  if (ssse3) return copy_row_4_ssse3(dst, rgb, alpha, w, rgb_order);
#endif
  copy_row_4_from(dst, rgb, alpha, 0, w, rgb_order);
}

bool covers_all(const kl_fpdf_bitmap* bm, const Region& r) {
  return r.x0 == 0 && r.y0 == 0 && r.x1 == bm->width && r.y1 == bm->height;
}

// Writes one pixel value over the region: the first row pixel by pixel, the others copied
// from it.
void fill_region(kl_fpdf_bitmap* bm, const Region& r, const uint8_t px[4]) {
  const int bpp = bytes_per_pixel(bm->format);
  auto row = [&](int y) {
    return bm->buffer + static_cast<size_t>(y) * bm->stride + static_cast<size_t>(r.x0) * bpp;
  };
  const size_t row_bytes = static_cast<size_t>(r.w()) * bpp;
  uint8_t* first = row(r.y0);
  if (bpp == 1) {
    std::memset(first, px[0], row_bytes);
  } else {
    for (uint8_t* p = first; p < first + row_bytes; p += bpp) std::memcpy(p, px, static_cast<size_t>(bpp));
  }
  for (int y = r.y0 + 1; y < r.y1; ++y) std::memcpy(row(y), first, row_bytes);
}

// Carries out a fill that was put off (see kl_fpdf_bitmap).
void settle_fill(kl_fpdf_bitmap* bm) {
  if (!bm->fill_pending) return;
  bm->fill_pending = false;
  fill_region(bm, Region{0, 0, bm->width, bm->height}, bm->fill_px);
}

bool valid_call(kl_fpdf_bitmap* bm, kl_fpdf_page* page, int w, int h) {
  return bm && page && bm->buffer && w > 0 && h > 0 && page->width > 0 && page->height > 0;
}

}  // namespace

namespace klpdf {

namespace {

struct SpareBitmap {
  std::mutex mutex;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
};

SpareBitmap& spare_bitmap() {
  static SpareBitmap* s = new SpareBitmap;  // never destroyed: bitmaps may go during exit
  return *s;
}

}  // namespace

// A program that draws page after page allocates a bitmap of the same size each time; a
// fresh allocation of that size comes straight from the system, and touching its pages
// for the first time costs more than drawing the page. The last buffer is reused instead,
// when it is large enough and not more than twice the size asked for.
uint8_t* bitmap_buffer_take(size_t size, size_t* capacity, bool* dirty) {
  {
    SpareBitmap& s = spare_bitmap();
    std::lock_guard lock(s.mutex);
    if (s.buffer && s.capacity >= size && s.capacity / 2 <= size) {
      uint8_t* b = std::exchange(s.buffer, nullptr);
      *capacity = std::exchange(s.capacity, 0);
      *dirty = true;  // the caller zeroes it (or fills it) before anyone sees it
      return b;
    }
  }
  *capacity = size;
  *dirty = false;
  return static_cast<uint8_t*>(std::calloc(size, 1));
}

void bitmap_buffer_give(uint8_t* buffer, size_t capacity) {
  if (!buffer) return;
  if (capacity <= kKeptBitmapMax) {
    SpareBitmap& s = spare_bitmap();
    std::lock_guard lock(s.mutex);
    std::swap(s.buffer, buffer);
    s.capacity = capacity;
  }
  std::free(buffer);  // the one not kept
}

}  // namespace klpdf

using namespace klpdf;

extern "C" {

FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                            int stride) {
  int bpp = bytes_per_pixel(format);
  if (width <= 0 || height <= 0 || bpp == 0) return nullptr;
  long long min_stride = static_cast<long long>(width) * bpp;
  if (!first_scan || stride <= 0) stride = 0;
  long long use_stride = stride > 0 ? stride : (min_stride + 3) / 4 * 4;
  if (use_stride < min_stride || use_stride > std::numeric_limits<int>::max()) return nullptr;
  size_t total = static_cast<size_t>(use_stride) * static_cast<size_t>(height);
  if (total / static_cast<size_t>(height) != static_cast<size_t>(use_stride)) return nullptr;
  auto* bm = new kl_fpdf_bitmap;
  bm->width = width;
  bm->height = height;
  bm->format = format;
  bm->stride = static_cast<int>(use_stride);
  if (first_scan) {
    bm->buffer = static_cast<uint8_t*>(first_scan);
  } else {
    bool dirty = false;
    bm->buffer = bitmap_buffer_take(total, &bm->capacity, &dirty);
    bm->owned = true;
    if (!bm->buffer) {
      delete bm;
      return nullptr;
    }
    bm->fill_pending = dirty;  // zeroes, as fresh memory has

  }
  return bm;
}

// Fills with the colour as given (0xAARRGGBB), no blending, clipped to the bitmap.
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                          int height, FPDF_DWORD color) {
  if (!bitmap || !bitmap->buffer || width <= 0 || height <= 0) return 0;
  Region r = clip_region(bitmap, left, top, width, height);
  if (r.empty()) return 1;
  uint8_t a = (color >> 24) & 0xff, red = (color >> 16) & 0xff, g = (color >> 8) & 0xff,
          b = color & 0xff;
  uint8_t px[4] = {};
  switch (bitmap->format) {
    case FPDFBitmap_Gray: px[0] = gray_of(red, g, b); break;
    case FPDFBitmap_BGR: px[0] = b; px[1] = g; px[2] = red; break;
    case FPDFBitmap_BGRx: px[0] = b; px[1] = g; px[2] = red; px[3] = 255; break;
    default: px[0] = b; px[1] = g; px[2] = red; px[3] = a; break;
  }
  if (bitmap->owned && !bitmap->buffer_seen && covers_all(bitmap, r)) {
    bitmap->fill_pending = true;
    std::memcpy(bitmap->fill_px, px, sizeof px);
    return 1;
  }
  settle_fill(bitmap);
  fill_region(bitmap, r, px);
  return 1;
}

FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  if (!bitmap) return nullptr;
  settle_fill(bitmap);
  bitmap->buffer_seen = true;
  return bitmap->buffer;
}
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? bitmap->format : FPDFBitmap_Unknown; }
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? bitmap->width : 0; }
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? bitmap->height : 0; }
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? bitmap->stride : 0; }

FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (!bitmap) return;
  if (bitmap->owned) bitmap_buffer_give(bitmap->buffer, bitmap->capacity);
  delete bitmap;
}

}  // extern "C"

namespace {

struct RenderArgs {
  int start_x, start_y, size_x, size_y, rotate, flags;
};

AnnotSet annots_for(const kl_fpdf_page* page, int flags) {
  // Widgets belong to the form environment when there is one (FPDF_FFLDraw draws them);
  // without FPDF_ANNOT no annotation is drawn at all.
  return !(flags & FPDF_ANNOT) ? AnnotSet::None
         : page->doc->form     ? AnnotSet::NoWidgets
                               : AnnotSet::All;
}

SliceRequest slice_request(const Region& r, const RenderArgs& a, AnnotSet annots,
                           const AbortCheck* abort) {
  SliceRequest req;
  req.size_x = a.size_x;
  req.size_y = a.size_y;
  req.rotate = a.rotate;
  req.slice_x = r.x0 - a.start_x;
  req.slice_y = r.y0 - a.start_y;
  req.slice_w = r.w();
  req.slice_h = r.h();
  req.printing = a.flags & FPDF_PRINTING;
  req.smooth_text = !(a.flags & FPDF_RENDER_NO_SMOOTHTEXT);
  req.smooth_paths = !(a.flags & FPDF_RENDER_NO_SMOOTHPATH);
  req.annots = annots;
  req.abort = abort;
  return req;
}

// Draws the page into the bitmap; only the page rectangle clipped to the bitmap is
// written, and it is written whole: the page is laid on white, as pdftoppm draws it.
DrawOutcome render_into(kl_fpdf_bitmap* bm, kl_fpdf_page* page, const RenderArgs& a,
                        const AbortCheck* abort) {
  if (!valid_call(bm, page, a.size_x, a.size_y)) return DrawOutcome::Failed;
  const Region r = clip_region(bm, a.start_x, a.start_y, a.size_x, a.size_y);
  if (r.empty()) return DrawOutcome::Done;
  SliceImage img;
  const DrawOutcome outcome =
      draw_slice(page, slice_request(r, a, annots_for(page, a.flags), abort), img);
  if (outcome != DrawOutcome::Done) return outcome;
  // Every pixel of the region is written below: a fill of it all that is still put off is
  // no longer needed.
  if (covers_all(bm, r))
    bm->fill_pending = false;
  else
    settle_fill(bm);
  const bool rgb_order = a.flags & FPDF_REVERSE_BYTE_ORDER;
  const bool gray = a.flags & FPDF_GRAYSCALE;
  const int bpp = bytes_per_pixel(bm->format);
  const bool fast = !gray && bpp == 4 && std::endian::native == std::endian::little;
  for (int y = 0; y < r.h(); ++y) {
    const uint8_t* src = img.row(y);
    const uint8_t* alpha = img.alpha_row(y);
    uint8_t* dst = bm->buffer + static_cast<size_t>(r.y0 + y) * bm->stride +
                   static_cast<size_t>(r.x0) * bpp;
    if (fast) {
      copy_row_4(dst, src, alpha, r.w(), rgb_order);
      continue;
    }
    for (int x = 0; x < r.w(); ++x) {
      unsigned red, g, b;
      slice_pixel(src, alpha, x, &red, &g, &b);
      put_pixel(dst + x * bpp, bm->format, red, g, b, rgb_order, gray);
    }
  }
  return DrawOutcome::Done;
}

int progressive_status(DrawOutcome outcome) {
  switch (outcome) {
    case DrawOutcome::Done: return FPDF_RENDER_DONE;
    case DrawOutcome::Stopped: return FPDF_RENDER_TOBECONTINUED;
    case DrawOutcome::Failed: break;
  }
  return FPDF_RENDER_FAILED;
}

AbortCheck pause_check(IFSDK_PAUSE* pause) {
  if (!pause || !pause->NeedToPauseNow) return {};
  return [pause] { return pause->NeedToPauseNow(pause) != 0; };
}

}  // namespace

extern "C" {

FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                       int start_y, int size_x, int size_y, int rotate,
                                       int flags) {
  render_into(bitmap, page, RenderArgs{start_x, start_y, size_x, size_y, rotate, flags}, nullptr);
}

// Poppler cannot stop a drawing half-way and resume it later: a paused render leaves the
// bitmap as it was when it stopped, and FPDF_RenderPage_Continue draws the page again from
// the start, under the new pause object. A caller that pauses to keep within a time
// budget closes the render instead of continuing it.
FPDF_EXPORT int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                            int start_y, int size_x, int size_y, int rotate,
                                            int flags, IFSDK_PAUSE* pause) {
  if (!page) return FPDF_RENDER_FAILED;
  page->paused.reset();
  const RenderArgs args{start_x, start_y, size_x, size_y, rotate, flags};
  const AbortCheck check = pause_check(pause);
  const DrawOutcome outcome = render_into(bitmap, page, args, check ? &check : nullptr);
  if (outcome == DrawOutcome::Stopped)
    page->paused = kl_fpdf_page::PausedRender{bitmap, start_x, start_y, size_x, size_y, rotate, flags};
  return progressive_status(outcome);
}

FPDF_EXPORT int FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause) {
  if (!page || !page->paused) return FPDF_RENDER_FAILED;
  const auto p = *page->paused;
  page->paused.reset();
  return FPDF_RenderPageBitmap_Start(p.bitmap, page, p.start_x, p.start_y, p.size_x, p.size_y,
                                     p.rotate, p.flags, pause);
}

FPDF_EXPORT void FPDF_RenderPage_Close(FPDF_PAGE page) {
  if (page) page->paused.reset();
}

}  // extern "C"

namespace {

// Draws the page's form fields over what is already in the bitmap. Poppler cannot draw a
// widget on its own, so the page is drawn twice on white, once without annotations and
// once with the widgets only; every pixel the widgets change is written to the bitmap. Both
// drawings poll `abort`: a stop leaves the bitmap untouched.
DrawOutcome draw_form_fields(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                             int start_x, int start_y, int size_x, int size_y, int rotate,
                             int flags, const AbortCheck* abort) {
  if (!hHandle || !hHandle->doc || !valid_call(bitmap, page, size_x, size_y))
    return DrawOutcome::Failed;
  if (page->doc != hHandle->doc) return DrawOutcome::Failed;
  bool any_widget = false;
  GList* mapping = poppler_page_get_annot_mapping(page->page);
  for (GList* l = mapping; l && !any_widget; l = l->next) {
    auto* m = static_cast<PopplerAnnotMapping*>(l->data);
    any_widget = poppler_annot_get_annot_type(m->annot) == POPPLER_ANNOT_WIDGET;
  }
  poppler_page_free_annot_mapping(mapping);
  if (!any_widget) return DrawOutcome::Done;
  const Region r = clip_region(bitmap, start_x, start_y, size_x, size_y);
  if (r.empty()) return DrawOutcome::Done;
  const RenderArgs args{start_x, start_y, size_x, size_y, rotate, flags};
  SliceImage base, fields;
  if (const DrawOutcome o = draw_slice(page, slice_request(r, args, AnnotSet::None, abort), base);
      o != DrawOutcome::Done)
    return o;
  base.keep();  // the same device draws the fields next
  if (const DrawOutcome o =
          draw_slice(page, slice_request(r, args, AnnotSet::OnlyWidgets, abort), fields);
      o != DrawOutcome::Done)
    return o;
  settle_fill(bitmap);
  const bool rgb_order = flags & FPDF_REVERSE_BYTE_ORDER;
  const bool gray = flags & FPDF_GRAYSCALE;
  const int bpp = bytes_per_pixel(bitmap->format);
  for (int y = 0; y < r.h(); ++y) {
    const uint8_t* b = base.row(y);
    const uint8_t* ba = base.alpha_row(y);
    const uint8_t* f = fields.row(y);
    const uint8_t* fa = fields.alpha_row(y);
    uint8_t* dst = bitmap->buffer + static_cast<size_t>(r.y0 + y) * bitmap->stride +
                   static_cast<size_t>(r.x0) * bpp;
    for (int x = 0; x < r.w(); ++x) {
      unsigned br, bg, bb, fr, fg, fb;
      slice_pixel(b, ba, x, &br, &bg, &bb);
      slice_pixel(f, fa, x, &fr, &fg, &fb);
      if (br != fr || bg != fg || bb != fb)
        put_pixel(dst + x * bpp, bitmap->format, fr, fg, fb, rgb_order, gray);
    }
  }
  return DrawOutcome::Done;
}

}  // namespace

extern "C" {

FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                              int start_x, int start_y, int size_x, int size_y, int rotate,
                              int flags) {
  draw_form_fields(hHandle, bitmap, page, start_x, start_y, size_x, size_y, rotate, flags,
                   nullptr);
}

FPDF_EXPORT int KLPDF_FFLDrawWithPause(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                                       int start_x, int start_y, int size_x, int size_y,
                                       int rotate, int flags, IFSDK_PAUSE* pause) {
  const AbortCheck check = pause_check(pause);
  return progressive_status(draw_form_fields(hHandle, bitmap, page, start_x, start_y, size_x,
                                             size_y, rotate, flags, check ? &check : nullptr));
}

}  // extern "C"

extern "C" {

// What drawing touches beyond its own document, and why two documents may draw at once:
// - Splash's font engine, with its FreeType library, glyph caches and loaded fonts, belongs
//   to the output device, and every document has devices of its own (core_doc.hpp).
// - Font lookup (fontconfig through Poppler's global parameters), character maps and
//   Unicode tables are shared, under Poppler's own locks; fontconfig is thread-safe.
// - The colour-management profiles Poppler makes unguarded in its first graphics state are
//   made by library_init, before any document is loaded; transforms are per state.
// - Image decoders (DCT, JPX, JBIG2, Flate, CCITT) keep their state in their stream.
// - Here: the spare bitmap is under its lock, the last error is per thread, font set-up is
//   waited for once.
// Everything else a document opens (its core document, pages, annotations and their
// appearance streams, form fields) is its own.
FPDF_EXPORT FPDF_BOOL KLPDF_ConcurrentDrawDocuments() { return 1; }

}  // extern "C"
