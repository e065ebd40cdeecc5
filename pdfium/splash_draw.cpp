// Drawing a page with Poppler's Splash rasteriser, the path pdftoppm takes: the page is
// drawn into an RGB8 bitmap of exactly the requested slice, the format pdftoppm draws in,
// on a transparent sheet; the caller lays it on white as it copies it into its own bitmap.
#include "pdfium/core_doc.hpp"

#include <Annot.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace klpdf {

namespace {

bool decide_annot(Annot* annot, void* data) {
  const auto set = *static_cast<const AnnotSet*>(data);
  const bool widget = annot->getType() == Annot::typeWidget;
  switch (set) {
    case AnnotSet::All: return true;
    case AnnotSet::None: return false;
    case AnnotSet::NoWidgets: return !widget;
    case AnnotSet::OnlyWidgets: return widget;
  }
  return true;
}

struct AbortData {
  const AbortCheck* check;
  bool stopped = false;
};

bool abort_check(void* data) {
  auto* a = static_cast<AbortData*>(data);
  if (!a->stopped && a->check && *a->check && (*a->check)()) a->stopped = true;
  return a->stopped;
}

// The largest supersampled slice, in pixels.
constexpr long long kMaxSupersampledPixels = 16LL << 20;

// Box filter over the page laid on white: each output pixel is the mean of its factor x
// factor block.
void reduce(const SplashBitmap& big, int factor, int w, int h, SliceImage& out) {
  out.reduced_stride = w * 3;
  out.reduced.assign(static_cast<size_t>(out.reduced_stride) * static_cast<size_t>(h), 255);
  const int area = factor * factor;
  const uint8_t* data = big.getDataPtr();
  const uint8_t* alpha = big.getAlphaPtr();
  const ptrdiff_t row_size = big.getRowSize();
  const ptrdiff_t alpha_size = big.getWidth();
  std::vector<unsigned> acc(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int yy = 0; yy < factor; ++yy) {
      const ptrdiff_t sy = static_cast<ptrdiff_t>(y) * factor + yy;
      const uint8_t* src = data + sy * row_size;
      const uint8_t* a = alpha ? alpha + sy * alpha_size : nullptr;
      for (int x = 0; x < w; ++x)
        for (int xx = 0; xx < factor; ++xx) {
          const int sx = x * factor + xx;
          const uint8_t* p = src + 3 * sx;
          const unsigned cover = a ? a[sx] : 255;
          acc[3 * x] += on_white(p[0], cover);
          acc[3 * x + 1] += on_white(p[1], cover);
          acc[3 * x + 2] += on_white(p[2], cover);
        }
    }
    uint8_t* dst = out.reduced.data() + static_cast<size_t>(y) * out.reduced_stride;
    for (int x = 0; x < w * 3; ++x) dst[x] = static_cast<uint8_t>((acc[x] + area / 2) / area);
  }
}

size_t bitmap_bytes(const SplashBitmap& b) {
  const size_t rows = static_cast<size_t>(b.getHeight());
  return static_cast<size_t>(b.getRowSize()) * rows + static_cast<size_t>(b.getWidth()) * rows;
}

// A device's bitmap larger than what is kept for reuse goes once its page is done with.
void release_if_large(SplashOutputDev* device) {
  if (SplashBitmap* b = device->getBitmap(); b && bitmap_bytes(*b) > kKeptBitmapMax)
    delete device->takeBitmap();
}

}  // namespace

DrawOutcome draw_slice(kl_fpdf_page* page, const SliceRequest& req, SliceImage& out) {
  fonts_ready();
  PDFDoc* doc = core_doc(page->doc);  // non-null only once page->doc->core is set
  if (!doc) return DrawOutcome::Failed;
  if (page->index < 0 || page->index >= doc->getNumPages()) return DrawOutcome::Failed;
  if (!(page->width > 0) || !(page->height > 0) || req.size_x <= 0 || req.size_y <= 0)
    return DrawOutcome::Failed;
  const int turn = ((req.rotate % 4) + 4) % 4;
  const bool sideways = turn % 2 == 1;
  // The page as displayed (its own /Rotate applied) maps to size_x by size_y pixels after
  // the extra quarter turns.
  const double h_dpi = 72.0 * req.size_x / (sideways ? page->height : page->width);
  const double v_dpi = 72.0 * req.size_y / (sideways ? page->width : page->height);
  DrawStyle style;
  style.smooth_text = req.smooth_text;
  style.smooth_paths = req.smooth_paths;
  // Splash draws a hairline one device pixel wide whatever the scale, so at thumbnail
  // scales line art (table grids, technical drawings) turns into black blobs. Drawn at
  // about 72 dpi and reduced with a box filter, the page looks as it does scaled down.
  int factor = 1;
  const double dpi = std::min(h_dpi, v_dpi);
  if (dpi < kSupersampleBelowDpi) {
    factor = std::clamp(static_cast<int>(std::ceil(72.0 / dpi)), 1, 10);
    while (factor > 1 && static_cast<long long>(req.slice_w) * factor *
                                 static_cast<long long>(req.slice_h) * factor >
                             kMaxSupersampledPixels)
      --factor;
  }
  SplashOutputDev* dev = splash_device(*page->doc->core, style);
  AbortData abort{req.abort};
  AnnotSet annots = req.annots;
  doc->displayPageSlice(dev, page->index + 1, h_dpi * factor, v_dpi * factor, turn * 90, false,
                        true, req.printing, req.slice_x * factor, req.slice_y * factor,
                        req.slice_w * factor, req.slice_h * factor, &abort_check, &abort,
                        &decide_annot, &annots);
  // The device keeps its bitmap for the next page of the same size, as pdftoppm's does: a
  // fresh one each page cost more in first-touch page faults than clearing it.
  SplashBitmap* bitmap = dev->getBitmap();
  if (!bitmap || !bitmap->getDataPtr() || !bitmap->getAlphaPtr()) return DrawOutcome::Failed;
  out.device = dev;
  out.view = bitmap;
  if (abort.stopped) return DrawOutcome::Stopped;
  if (bitmap->getWidth() < req.slice_w * factor || bitmap->getHeight() < req.slice_h * factor)
    return DrawOutcome::Failed;
  if (factor > 1) {
    reduce(*bitmap, factor, req.slice_w, req.slice_h, out);
    out.view = nullptr;
    release_if_large(dev);
  }
  return DrawOutcome::Done;
}

SliceImage::SliceImage() = default;

// A page bitmap larger than what is kept for reuse goes with the slice drawn into it.
SliceImage::~SliceImage() {
  if (view && !owned && device && device->getBitmap() == view) release_if_large(device);
}

void SliceImage::keep() {
  if (!view || owned || !device || device->getBitmap() != view) return;
  owned.reset(device->takeBitmap());
  view = owned.get();
}

const uint8_t* SliceImage::row(int y) const {
  if (!view) return reduced.data() + static_cast<size_t>(y) * static_cast<size_t>(reduced_stride);
  return view->getDataPtr() + static_cast<ptrdiff_t>(y) * view->getRowSize();
}

const uint8_t* SliceImage::alpha_row(int y) const {
  if (!view) return nullptr;
  return view->getAlphaPtr() + static_cast<ptrdiff_t>(y) * view->getWidth();
}

}  // namespace klpdf
