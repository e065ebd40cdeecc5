// Bitmaps, page rendering and form-field drawing.
#include "pdfium/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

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

// Reads one bitmap pixel as premultiplied cairo ARGB32 (0xAARRGGBB); `rgb_order` when the
// caller's bytes are R, G, B(, A).
uint32_t read_pixel(const kl_fpdf_bitmap* bm, int x, int y, bool rgb_order) {
  const uint8_t* p = bm->buffer + static_cast<size_t>(y) * bm->stride +
                     static_cast<size_t>(x) * bytes_per_pixel(bm->format);
  unsigned r, g, b, a = 255;
  switch (bm->format) {
    case FPDFBitmap_Gray:
      r = g = b = p[0];
      break;
    case FPDFBitmap_BGR:
    case FPDFBitmap_BGRx:
      b = p[0]; g = p[1]; r = p[2];
      break;
    default:
      b = p[0]; g = p[1]; r = p[2]; a = p[3];
      break;
  }
  if (rgb_order && bm->format != FPDFBitmap_Gray) std::swap(r, b);
  if (a != 255) {
    r = (r * a + 127) / 255;
    g = (g * a + 127) / 255;
    b = (b * a + 127) / 255;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

void write_pixel(kl_fpdf_bitmap* bm, int x, int y, uint32_t argb, bool rgb_order, bool gray) {
  uint8_t* p = bm->buffer + static_cast<size_t>(y) * bm->stride +
               static_cast<size_t>(x) * bytes_per_pixel(bm->format);
  unsigned a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  if (a != 0 && a != 255) {
    r = std::min(255u, (r * 255 + a / 2) / a);
    g = std::min(255u, (g * 255 + a / 2) / a);
    b = std::min(255u, (b * 255 + a / 2) / a);
  }
  if (gray) r = g = b = gray_of(r, g, b);
  if (bm->format == FPDFBitmap_Gray) {
    p[0] = gray_of(r, g, b);
    return;
  }
  if (rgb_order) std::swap(r, b);
  p[0] = static_cast<uint8_t>(b);
  p[1] = static_cast<uint8_t>(g);
  p[2] = static_cast<uint8_t>(r);
  if (bm->format == FPDFBitmap_BGRx) p[3] = 255;
  if (bm->format == FPDFBitmap_BGRA) p[3] = static_cast<uint8_t>(a);
}

// Fast paths for the common 32-bit case: turn the region into cairo's premultiplied
// B, G, R, A order in place, and back.
void to_cairo_inplace(kl_fpdf_bitmap* bm, const Region& r, bool rgb_order) {
  bool alpha = bm->format == FPDFBitmap_BGRA;
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t* p = bm->buffer + static_cast<size_t>(y) * bm->stride + static_cast<size_t>(r.x0) * 4;
    for (int x = r.x0; x < r.x1; ++x, p += 4) {
      if (rgb_order) std::swap(p[0], p[2]);
      unsigned a = p[3];
      if (alpha && a != 255) {
        p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
      }
    }
  }
}

void from_cairo_inplace(kl_fpdf_bitmap* bm, const Region& r, bool rgb_order, bool gray) {
  bool alpha = bm->format == FPDFBitmap_BGRA;
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t* p = bm->buffer + static_cast<size_t>(y) * bm->stride + static_cast<size_t>(r.x0) * 4;
    for (int x = r.x0; x < r.x1; ++x, p += 4) {
      unsigned a = p[3];
      if (!alpha) {
        p[3] = 255;
      } else if (a != 255 && a != 0) {
        p[0] = static_cast<uint8_t>(std::min(255u, (p[0] * 255u + a / 2) / a));
        p[1] = static_cast<uint8_t>(std::min(255u, (p[1] * 255u + a / 2) / a));
        p[2] = static_cast<uint8_t>(std::min(255u, (p[2] * 255u + a / 2) / a));
      }
      if (gray) p[0] = p[1] = p[2] = gray_of(p[2], p[1], p[0]);
      if (rgb_order) std::swap(p[0], p[2]);
    }
  }
}

void set_render_options(cairo_t* cr, int flags) {
  if (flags & FPDF_RENDER_NO_SMOOTHPATH) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (flags & FPDF_RENDER_NO_SMOOTHTEXT) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
  }
}

// Renders the page into a white, opaque scratch surface covering `r` of the bitmap.
cairo_surface_t* render_scratch(kl_fpdf_page* page, const Region& r, int sx, int sy, int w,
                                int h, int rotate, int flags, klpdf::AnnotSet annots) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.w(), r.h());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  set_render_options(cr, flags);
  cairo_translate(cr, -r.x0, -r.y0);
  klpdf::apply_page_transform(cr, page, sx, sy, w, h, rotate);
  klpdf::draw_page(page, cr, annots, flags & FPDF_PRINTING);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

bool valid_call(kl_fpdf_bitmap* bm, kl_fpdf_page* page, int w, int h) {
  return bm && page && bm->buffer && w > 0 && h > 0 && page->width > 0 && page->height > 0;
}

}  // namespace

namespace klpdf {

void apply_page_transform(cairo_t* cr, const kl_fpdf_page* page, int sx, int sy, int w, int h,
                          int rotate) {
  double pw = page->width, ph = page->height;
  cairo_translate(cr, sx, sy);
  switch (((rotate % 4) + 4) % 4) {
    case 1:  // 90 degrees clockwise
      cairo_translate(cr, w, 0);
      cairo_rotate(cr, M_PI / 2);
      cairo_scale(cr, h / pw, w / ph);
      break;
    case 2:
      cairo_translate(cr, w, h);
      cairo_rotate(cr, M_PI);
      cairo_scale(cr, w / pw, h / ph);
      break;
    case 3:
      cairo_translate(cr, 0, h);
      cairo_rotate(cr, 3 * M_PI / 2);
      cairo_scale(cr, h / pw, w / ph);
      break;
    default:
      cairo_scale(cr, w / pw, h / ph);
      break;
  }
}

// Poppler-glib draws every visible annotation. To leave some out we mark them hidden for
// the duration of the call (in memory only; the file is never written) and restore their
// flags afterwards.
void draw_page(kl_fpdf_page* page, cairo_t* cr, AnnotSet annots, bool printing) {
  fonts_ready();
  auto render = [&] {
    if (printing) poppler_page_render_for_printing(page->page, cr);
    else poppler_page_render(page->page, cr);
  };
  if (annots == AnnotSet::All) {
    render();
    return;
  }
  GList* mapping = poppler_page_get_annot_mapping(page->page);
  std::vector<std::pair<PopplerAnnot*, PopplerAnnotFlag>> hidden;
  for (GList* l = mapping; l; l = l->next) {
    auto* m = static_cast<PopplerAnnotMapping*>(l->data);
    bool widget = poppler_annot_get_annot_type(m->annot) == POPPLER_ANNOT_WIDGET;
    bool hide = annots == AnnotSet::None || (annots == AnnotSet::NoWidgets && widget) ||
                (annots == AnnotSet::OnlyWidgets && !widget);
    PopplerAnnotFlag f = poppler_annot_get_flags(m->annot);
    if (hide && !(f & POPPLER_ANNOT_FLAG_HIDDEN)) {
      poppler_annot_set_flags(m->annot, static_cast<PopplerAnnotFlag>(f | POPPLER_ANNOT_FLAG_HIDDEN));
      hidden.emplace_back(m->annot, f);
    }
  }
  render();
  for (auto& [a, f] : hidden) poppler_annot_set_flags(a, f);
  poppler_page_free_annot_mapping(mapping);
}

}  // namespace klpdf

namespace klpdf {

namespace {

// One spare buffer of at most this many bytes (a Letter page at 200 dpi in BGRA).
constexpr size_t kSpareBitmapMax = 32u << 20;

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
uint8_t* bitmap_buffer_take(size_t size, size_t* capacity) {
  {
    SpareBitmap& s = spare_bitmap();
    std::lock_guard lock(s.mutex);
    if (s.buffer && s.capacity >= size && s.capacity / 2 <= size) {
      uint8_t* b = std::exchange(s.buffer, nullptr);
      *capacity = std::exchange(s.capacity, 0);
      std::memset(b, 0, size);
      return b;
    }
  }
  *capacity = size;
  return static_cast<uint8_t*>(std::calloc(size, 1));
}

void bitmap_buffer_give(uint8_t* buffer, size_t capacity) {
  if (!buffer) return;
  if (capacity <= kSpareBitmapMax) {
    SpareBitmap& s = spare_bitmap();
    std::lock_guard lock(s.mutex);
    std::swap(s.buffer, buffer);
    s.capacity = capacity;
  }
  std::free(buffer);  // the one not kept
}

}  // namespace klpdf

using namespace klpdf;

namespace {

// Draws the page into a surface that covers exactly the region r of the target bitmap.
void paint_region(cairo_surface_t* s, const Region& r, kl_fpdf_page* page, int start_x,
                  int start_y, int size_x, int size_y, int rotate, int flags, AnnotSet annots) {
  cairo_t* cr = cairo_create(s);
  set_render_options(cr, flags);
  cairo_translate(cr, -r.x0, -r.y0);
  apply_page_transform(cr, page, start_x, start_y, size_x, size_y, rotate);
  draw_page(page, cr, annots, flags & FPDF_PRINTING);
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

}  // namespace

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
    bm->buffer = bitmap_buffer_take(total, &bm->capacity);
    bm->owned = true;
    if (!bm->buffer) {
      delete bm;
      return nullptr;
    }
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
  int bpp = bytes_per_pixel(bitmap->format);
  uint8_t px[4];
  switch (bitmap->format) {
    case FPDFBitmap_Gray: px[0] = gray_of(red, g, b); break;
    case FPDFBitmap_BGR: px[0] = b; px[1] = g; px[2] = red; break;
    case FPDFBitmap_BGRx: px[0] = b; px[1] = g; px[2] = red; px[3] = 255; break;
    default: px[0] = b; px[1] = g; px[2] = red; px[3] = a; break;
  }
  // The first row pixel by pixel, the others copied from it.
  auto row = [&](int y) {
    return bitmap->buffer + static_cast<size_t>(y) * bitmap->stride + static_cast<size_t>(r.x0) * bpp;
  };
  const size_t row_bytes = static_cast<size_t>(r.w()) * bpp;
  uint8_t* first = row(r.y0);
  if (bpp == 1) {
    std::memset(first, px[0], row_bytes);
  } else {
    for (uint8_t* p = first; p < first + row_bytes; p += bpp) std::memcpy(p, px, static_cast<size_t>(bpp));
  }
  for (int y = r.y0 + 1; y < r.y1; ++y) std::memcpy(row(y), first, row_bytes);
  return 1;
}

FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? bitmap->buffer : nullptr; }
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? bitmap->format : FPDFBitmap_Unknown; }
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? bitmap->width : 0; }
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? bitmap->height : 0; }
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? bitmap->stride : 0; }

FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (!bitmap) return;
  if (bitmap->owned) bitmap_buffer_give(bitmap->buffer, bitmap->capacity);
  delete bitmap;
}

FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                       int start_y, int size_x, int size_y, int rotate,
                                       int flags) {
  if (!valid_call(bitmap, page, size_x, size_y)) return;
  Region r = clip_region(bitmap, start_x, start_y, size_x, size_y);
  if (r.empty()) return;
  bool rgb_order = flags & FPDF_REVERSE_BYTE_ORDER;
  bool gray = flags & FPDF_GRAYSCALE;
  // Widgets belong to the form environment when there is one (FPDF_FFLDraw draws them);
  // without FPDF_ANNOT no annotation is drawn at all.
  AnnotSet annots = !(flags & FPDF_ANNOT) ? AnnotSet::None
                    : page->doc->form ? AnnotSet::NoWidgets
                                      : AnnotSet::All;

  if (bitmap->format == FPDFBitmap_BGRA || bitmap->format == FPDFBitmap_BGRx) {
    // Render straight into the caller's buffer.
    to_cairo_inplace(bitmap, r, rgb_order);
    uint8_t* origin = bitmap->buffer + static_cast<size_t>(r.y0) * bitmap->stride +
                      static_cast<size_t>(r.x0) * 4;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        origin, bitmap->format == FPDFBitmap_BGRA ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
        r.w(), r.h(), bitmap->stride);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      paint_region(s, r, page, start_x, start_y, size_x, size_y, rotate, flags, annots);
    }
    cairo_surface_destroy(s);
    from_cairo_inplace(bitmap, r, rgb_order, gray);
    return;
  }

  // 8- and 24-bit bitmaps: render into a 32-bit copy of the region and convert back.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.w(), r.h());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  uint8_t* data = cairo_image_surface_get_data(s);
  int sstride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < r.h(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * sstride);
    for (int x = 0; x < r.w(); ++x) row[x] = read_pixel(bitmap, r.x0 + x, r.y0 + y, rgb_order);
  }
  cairo_surface_mark_dirty(s);
  paint_region(s, r, page, start_x, start_y, size_x, size_y, rotate, flags, annots);
  for (int y = 0; y < r.h(); ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * sstride);
    for (int x = 0; x < r.w(); ++x) write_pixel(bitmap, r.x0 + x, r.y0 + y, row[x], rgb_order, gray);
  }
  cairo_surface_destroy(s);
}

// Draws the page's form fields over what is already in the bitmap. Poppler cannot draw a
// widget on its own, so the page is drawn twice on white, once without annotations and
// once with the widgets only; every pixel the widgets change is written to the bitmap.
FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                              int start_x, int start_y, int size_x, int size_y, int rotate,
                              int flags) {
  if (!hHandle || !hHandle->doc || !valid_call(bitmap, page, size_x, size_y)) return;
  if (page->doc != hHandle->doc) return;
  bool any_widget = false;
  GList* mapping = poppler_page_get_annot_mapping(page->page);
  for (GList* l = mapping; l && !any_widget; l = l->next) {
    auto* m = static_cast<PopplerAnnotMapping*>(l->data);
    any_widget = poppler_annot_get_annot_type(m->annot) == POPPLER_ANNOT_WIDGET;
  }
  poppler_page_free_annot_mapping(mapping);
  if (!any_widget) return;
  Region r = clip_region(bitmap, start_x, start_y, size_x, size_y);
  if (r.empty()) return;
  cairo_surface_t* base =
      render_scratch(page, r, start_x, start_y, size_x, size_y, rotate, flags, AnnotSet::None);
  cairo_surface_t* fields = render_scratch(page, r, start_x, start_y, size_x, size_y, rotate,
                                           flags, AnnotSet::OnlyWidgets);
  if (base && fields) {
    bool rgb_order = flags & FPDF_REVERSE_BYTE_ORDER;
    bool gray = flags & FPDF_GRAYSCALE;
    const uint8_t* bd = cairo_image_surface_get_data(base);
    const uint8_t* fd = cairo_image_surface_get_data(fields);
    int stride = cairo_image_surface_get_stride(base);
    for (int y = 0; y < r.h(); ++y) {
      auto* brow = reinterpret_cast<const uint32_t*>(bd + static_cast<size_t>(y) * stride);
      auto* frow = reinterpret_cast<const uint32_t*>(fd + static_cast<size_t>(y) * stride);
      for (int x = 0; x < r.w(); ++x)
        if (brow[x] != frow[x]) write_pixel(bitmap, r.x0 + x, r.y0 + y, frow[x], rgb_order, gray);
    }
  }
  if (base) cairo_surface_destroy(base);
  if (fields) cairo_surface_destroy(fields);
}

}  // extern "C"
