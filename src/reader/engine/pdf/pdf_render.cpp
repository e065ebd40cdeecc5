// Opening a PDF and rendering its pages.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "reader/engine/pdf/pdf_common.hpp"
#include "reader/engine/pdf/pdf_document.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/image/png_encode.hpp"

namespace kl {
namespace {

using namespace pdfium;

// The "Title" entry of the document information, or nothing.
std::string meta_title(const Api& api, const PdfDoc& doc) {
  const unsigned long len = call(api.FPDF_GetMetaText, doc.get(), "Title", nullptr, 0);
  if (len < 2) return {};
  std::vector<unsigned short> buf((len + 1) / 2, 0);
  const unsigned long got =
      call(api.FPDF_GetMetaText, doc.get(), "Title", buf.data(), buf.size() * 2);
  std::size_t units = std::min<std::size_t>(buf.size(), got / 2);
  while (units > 0 && buf[units - 1] == 0) --units;
  return utf16_to_utf8({buf.data(), units});
}

// A float to a 32-bit integer, truncated toward zero, saturating; NaN gives 0.
int saturating_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

class Bitmap {
 public:
  Bitmap(const Api& api, FPDF_BITMAP b) : b_(b, api.FPDFBitmap_Destroy) {}
  FPDF_BITMAP get() const { return b_.get(); }
  explicit operator bool() const { return static_cast<bool>(b_); }

 private:
  Owned<FPDF_BITMAP> b_;
};

std::atomic<std::int64_t> g_page_budget_ms{RenderBudgets{}.page.count()};
std::atomic<std::int64_t> g_thumb_budget_ms{RenderBudgets{}.thumbnail.count()};

// The pause object handed to the library: it asks for a stop once the deadline is past.
struct DeadlinePause : Pause {
  explicit DeadlinePause(std::chrono::milliseconds budget)
      : Pause{1, &DeadlinePause::need_to_pause, nullptr},
        deadline(std::chrono::steady_clock::now() + budget) {}
  static FPDF_BOOL need_to_pause(Pause* self) {
    auto* p = static_cast<DeadlinePause*>(self);
    return std::chrono::steady_clock::now() >= p->deadline ? 1 : 0;
  }
  std::chrono::steady_clock::time_point deadline;
};

// Renders at `zoom` within `budget`; with `may_use_copy`, on a copy of the document when
// another operation holds the library.
ReaderResult<RenderedImage> render_page(const PdfInput& in, std::uint32_t page, float zoom,
                                        std::chrono::milliseconds budget, bool may_use_copy);

}  // namespace

RenderBudgets pdf_render_budgets() {
  return RenderBudgets{std::chrono::milliseconds(g_page_budget_ms.load()),
                       std::chrono::milliseconds(g_thumb_budget_ms.load())};
}

void set_pdf_render_budgets(RenderBudgets budgets) {
  g_page_budget_ms = budgets.page.count();
  g_thumb_budget_ms = budgets.thumbnail.count();
}

ReaderResult<DocMeta> pdf_open(const DocSource& src) {
  auto session = begin_session();
  if (!session) return std::unexpected(session.error());
  const Api& api = session->api();
  auto doc = pdf::document_for(api, src, Forms::Skip);
  if (!doc) return std::unexpected(doc.error());

  DocMeta meta;
  meta.doc_id = doc_id_for_path(src.file.path);
  meta.file = src.file;
  meta.engine = EngineKind::Pdf;
  meta.kind = DocKind::Bitmap;
  meta.pages = static_cast<std::uint64_t>(page_count(api, *doc));
  // A page tree that cannot be read (a file cut short, a /Count past the objects there are)
  // leaves no page to show: that is a document that does not open, not an empty one.
  if (meta.pages == 0) {
    return std::unexpected(reader_error_generic(
        src.data ? "PDF 打开失败（条目可能已加密或损坏）：文档的页面树无法读取（0 页）"
                 : "PDF 打开失败：文档的页面树无法读取（0 页）"));
  }
  const std::string title = meta_title(api, *doc);
  const std::string_view trimmed = pdf::trim_ws(title);
  meta.title = trimmed.empty() ? src.file.name : std::string(trimmed);
  // A document without outline still gets a table of contents from its headings.
  meta.has_toc = true;
  // Last: the kept document must not be released while this operation holds the lock.
  meta.engine_doc = std::move(*doc).keep();
  return meta;
}

ReaderResult<RenderedImage> pdf_render_page(const PdfInput& in, std::uint32_t page, float zoom) {
  return render_page(in, page, zoom, pdf_render_budgets().page, OnScreenRender::active());
}

ReaderResult<RenderedImage> pdf_thumbnail(const PdfInput& in, std::uint32_t page) {
  return render_page(in, page, kThumbnailZoom, pdf_render_budgets().thumbnail, false);
}

namespace {

// Pixel memory for one page, handed to the library as the bitmap's own rows and kept after
// the bitmap handle is gone, so the PNG encoding needs neither the library nor its lock. A
// page's worth of fresh memory costs more in first-touch page faults than drawing into it,
// so the buffers of finished renders are kept for the next ones (several may be drawing at
// once), up to kSpareBytes in all.
class PixelBuffer {
 public:
  // No memory (data() null) when the system has none to give.
  explicit PixelBuffer(std::size_t size) {
    {
      std::lock_guard lock(spares_mutex());
      auto& spares = spare_list();
      for (auto it = spares.begin(); it != spares.end(); ++it) {
        if (it->second >= size && it->second / 2 <= size) {
          data_ = std::move(it->first);
          capacity_ = it->second;
          spares.erase(it);
          return;
        }
      }
    }
    data_.reset(new (std::nothrow) std::uint8_t[size]);
    capacity_ = data_ ? size : 0;
  }
  PixelBuffer(PixelBuffer&&) noexcept = default;
  PixelBuffer& operator=(PixelBuffer&&) = delete;
  ~PixelBuffer() {
    if (!data_ || capacity_ > kSpareBytes) return;
    std::lock_guard lock(spares_mutex());
    auto& spares = spare_list();
    spares.emplace_back(std::move(data_), capacity_);
    std::size_t total = 0;
    for (const auto& s : spares) total += s.second;
    while (total > kSpareBytes) {  // the oldest go first
      total -= spares.front().second;
      spares.erase(spares.begin());
    }
  }
  std::uint8_t* data() const { return data_.get(); }

 private:
  static constexpr std::size_t kSpareBytes = 32u << 20;  // a Letter page at 200 dpi
  using Spare = std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>;
  static std::mutex& spares_mutex() {
    static auto* m = new std::mutex;  // never destroyed: renders may end during exit
    return *m;
  }
  static std::vector<Spare>& spare_list() {
    static auto* v = new std::vector<Spare>;
    return *v;
  }
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// A drawn page: R, G, B, A rows.
struct Drawn {
  PixelBuffer pixels;
  int width, height;
  std::size_t stride;
};

// Draws one page of `doc`. Every handle it opens is closed before it returns.
ReaderResult<Drawn> draw_page(const Api& api, const PdfDoc& doc, std::uint32_t page, float zoom,
                              std::chrono::milliseconds budget) {
  const std::uint32_t index = page == 0 ? 0 : page - 1;
  const int count = page_count(api, doc);
  if (index >= static_cast<std::uint32_t>(count)) {
    return std::unexpected(
        reader_error_generic(fmt::format("页码越界：{}/{}", std::uint64_t{index} + 1, count)));
  }
  Page p = load_page(api, doc, static_cast<int>(index));
  if (!p) {
    // The library gives no reason worth showing for a page it cannot read (a broken page
    // object, a page without size): it is the page that is damaged.
    return std::unexpected(reader_error_generic(
        fmt::format("取页失败：第 {} 页已损坏，无法读取", std::uint64_t{index} + 1)));
  }

  // fmax, not std::max: a zoom that is not a number ("zoom=nan" in a page address) must
  // fall back to the smallest scale like any other unusable zoom, not poison the size.
  const float scale = std::fmax(zoom / 100.0f, 0.05f);
  const int width = saturating_int(std::max(call(api.FPDF_GetPageWidthF, p.get()) * scale, 1.0f));
  const int height =
      saturating_int(std::max(scale * call(api.FPDF_GetPageHeightF, p.get()), 1.0f));
  if (width <= 0 || height <= 0) {
    return std::unexpected(reader_error_generic(
        fmt::format("渲染失败：缩放 {}% 得不到有效的位图尺寸（{} × {}）", zoom, width, height)));
  }
  // One render may not take more memory than a huge page at a sane zoom needs.
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  if (pixels > kMaxRenderPixels) {
    return std::unexpected(reader_error_generic(
        fmt::format("渲染失败：缩放 {}% 时位图为 {} × {} 像素，超过单次渲染上限 {} 像素", zoom,
                    width, height, kMaxRenderPixels)));
  }

  const std::size_t stride = std::size_t(width) * 4;
  Drawn out{PixelBuffer(stride * std::size_t(height)), width, height, stride};
  Bitmap bmp(api, out.pixels.data() ? call(api.FPDFBitmap_CreateEx, width, height, kBitmapBGRA,
                                           out.pixels.data(), static_cast<int>(stride))
                                    : nullptr);
  if (!bmp) {
    return std::unexpected(reader_error_generic(
        fmt::format("渲染失败：无法分配 {} × {} 位图", width, height)));
  }
  call(api.FPDFBitmap_FillRect, bmp.get(), 0, 0, width, height, FPDF_DWORD{0xFFFFFFFF});
  // Annotations drawn, bytes in R, G, B, A order.
  const int flags = kRenderAnnotations | kRenderReverseByteOrder;
  DeadlinePause pause(budget);
  const int status = call(api.FPDF_RenderPageBitmap_Start, bmp.get(), p.get(), 0, 0, width,
                          height, 0, flags, static_cast<Pause*>(&pause));
  call(api.FPDF_RenderPage_Close, p.get());
  if (status == kRenderToBeContinued) {
    return std::unexpected(reader_error_generic(fmt::format(
        "渲染超时：第 {} 页 {} 秒内没有画完（页面过于复杂），已停止", std::uint64_t{index} + 1,
        std::chrono::duration<double>(budget).count())));
  }
  if (status != kRenderDone) {
    return std::unexpected(reader_error_generic(fmt::format(
        "渲染失败：第 {} 页无法绘制（页面可能已损坏）", std::uint64_t{index} + 1)));
  }
  if (doc.form()) {
    // Form fields are drawn within the same budget as the page (the library draws the page
    // again for them), so a page heavy with widgets cannot hold the library past it.
    if (api.KLPDF_FFLDrawWithPause) {
      const int fields = call(api.KLPDF_FFLDrawWithPause, doc.form(), bmp.get(), p.get(), 0, 0,
                              width, height, 0, flags, static_cast<Pause*>(&pause));
      if (fields == kRenderToBeContinued) {
        return std::unexpected(reader_error_generic(fmt::format(
            "渲染超时：第 {} 页 {} 秒内没有画完（页面过于复杂），已停止",
            std::uint64_t{index} + 1, std::chrono::duration<double>(budget).count())));
      }
    } else {
      call(api.FPDF_FFLDraw, doc.form(), bmp.get(), p.get(), 0, 0, width, height, 0, flags);
    }
  }
  return out;
}

// Draws under the library lock, on the document `in` keeps or on one loaded for this render.
ReaderResult<Drawn> draw_in_session(const Session& session, const PdfInput& in,
                                    std::uint32_t page, float zoom,
                                    std::chrono::milliseconds budget) {
  auto doc = pdf::document_for(session.api(), in, Forms::Load);
  if (!doc) return std::unexpected(doc.error());
  return draw_page(session.api(), *doc, page, zoom, budget);
}

ReaderResult<Drawn> draw(const PdfInput& in, std::uint32_t page, float zoom,
                         std::chrono::milliseconds budget, bool may_use_copy) {
  if (may_use_copy) {
    if (auto session = try_begin_session()) {
      if (!*session) return std::unexpected(session->error());
      return draw_in_session(**session, in, page, zoom, budget);
    }
    // Another operation holds the library: a page the reader is waiting for is drawn on a
    // copy of its document meanwhile, when the library allows it and a copy is free.
    if (const Api* api = bound_api()) {
      if (auto copy = pdf::draw_copy(*api, in)) return draw_page(*api, copy->doc(), page, zoom, budget);
    }
  }
  auto session = begin_session();
  if (!session) return std::unexpected(session.error());
  return draw_in_session(*session, in, page, zoom, budget);
}

ReaderResult<RenderedImage> render_page(const PdfInput& in, std::uint32_t page, float zoom,
                                        std::chrono::milliseconds budget, bool may_use_copy) {
  // The library and its lock are done with once the page is drawn: the encoding runs beside
  // whatever operation takes the lock next.
  auto drawn = draw(in, page, zoom, budget, may_use_copy);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  auto png = encode_png_rgba(drawn->pixels.data(), drawn->width, drawn->height, drawn->stride);
  if (!png) return std::unexpected(reader_error_generic(fmt::format("PNG 编码失败：{}", png.error())));
  return RenderedImage{std::move(*png), "image/png"};
}

}  // namespace

}  // namespace kl
