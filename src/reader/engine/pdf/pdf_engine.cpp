#include "reader/engine/pdf/pdf_engine.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "reader/engine/pdf/pdfium_slot.hpp"
#include "reader/image/png_encode.hpp"

namespace kl {
namespace {

// A one-page PDF with a line of text in a standard (not embedded) font, with exact
// cross-reference offsets.
std::string warm_up_pdf() {
  const std::string content = "BT /F1 12 Tf 4 8 Td (Kestrolane 0123) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 24] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Binds the library, then draws and encodes a small page once: the first real page then
// finds the library, its dependencies' code, the font set-up and the PNG encoder ready
// instead of paying for them (tens of milliseconds, mostly first-touch page faults).
void warm_up() {
  auto session = pdfium::begin_session();
  if (!session) return;  // the first operation searches again and reports it
  using pdfium::call;
  const pdfium::Api& api = session->api();
  const std::string bytes = warm_up_pdf();
  pdfium::Owned<pdfium::FPDF_DOCUMENT> doc(
      call(api.FPDF_LoadMemDocument64, bytes.data(), bytes.size(), nullptr),
      api.FPDF_CloseDocument);
  if (!doc) return;
  pdfium::Page page(call(api.FPDF_LoadPage, doc.get(), 0), api.FPDF_ClosePage);
  if (!page) return;
  // A bitmap of a Letter page at 100 %: the library keeps the buffer of the last bitmap for
  // the next one of about that size (A4 too), so the first real page finds its memory
  // already paged in.
  constexpr int kWidth = 612, kHeight = 792;
  pdfium::Owned<pdfium::FPDF_BITMAP> bmp(
      call(api.FPDFBitmap_CreateEx, kWidth, kHeight, pdfium::kBitmapBGRA, nullptr, 0),
      api.FPDFBitmap_Destroy);
  if (!bmp) return;
  call(api.FPDFBitmap_FillRect, bmp.get(), 0, 0, kWidth, kHeight, pdfium::FPDF_DWORD{0xFFFFFFFF});
  call(api.FPDF_RenderPageBitmap, bmp.get(), page.get(), 0, 0, kWidth, kHeight, 0,
       pdfium::kRenderAnnotations | pdfium::kRenderReverseByteOrder);
  const auto* pixels = static_cast<const std::uint8_t*>(call(api.FPDFBitmap_GetBuffer, bmp.get()));
  const int stride = call(api.FPDFBitmap_GetStride, bmp.get());
  if (pixels && stride > 0)
    (void)encode_png_rgba(pixels, kWidth, kHeight, static_cast<std::size_t>(stride));
}

// The preload's thread, joined by pdf_engine_preload_wait. Never destroyed: a thread still
// joinable when destroyed would end the process.
std::thread& preload_thread() {
  static std::thread* t = new std::thread;
  return *t;
}
std::mutex& preload_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

void pdf_engine_preload() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard g(preload_mutex());
    try {
      preload_thread() = std::thread(warm_up);
    } catch (const std::system_error&) {
      // No thread to be had: the first operation binds the library itself.
    }
  });
}

void pdf_engine_preload_wait() {
  std::lock_guard g(preload_mutex());
  if (preload_thread().joinable()) preload_thread().join();
}

ReaderResult<DocMeta> PdfEngine::open(const DocSource& src) const { return pdf_open(src); }

ReaderResult<RenderedImage> PdfEngine::render_page(const Document& doc, std::uint32_t page,
                                                   float zoom) const {
  return pdf_render_page(doc, page, zoom);
}

ReaderResult<RenderedImage> PdfEngine::thumbnail(const Document& doc, std::uint32_t page) const {
  return pdf_thumbnail(doc, page);
}

std::optional<std::vector<TocEntry>> PdfEngine::toc(const Document& doc) const {
  return pdf_outline(doc);
}

std::vector<TocEntry> PdfEngine::auto_toc(const Document& doc) const {
  return pdf_auto_toc(doc);
}

std::optional<TextContent> PdfEngine::text_payload(const Document& doc) const {
  return pdf_text_payload(doc);
}

std::optional<std::vector<TextItem>> PdfEngine::page_text_layout(const Document& doc,
                                                                 std::uint32_t page) const {
  return pdf_page_text_layout(doc, page);
}

std::optional<SearchResult> PdfEngine::search(const Document& doc, std::string_view query,
                                              std::size_t max_hits, SearchOptions options,
                                              CancelFlag cancel) const {
  return search_pdf(doc, query, max_hits, options, cancel);
}

}  // namespace kl
