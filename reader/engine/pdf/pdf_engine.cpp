/*
 * Implements the engine's operations for PDF by handing each call to a free function, with the
 * document's source in place of the Document; results come back unchanged and no state is kept
 * between calls.
 */
#include "reader/engine/pdf/pdf_engine.hpp"

#include "reader/engine/pdf/pdfium_slot.hpp"

namespace kl {

void pdf_engine_preload() { pdfium::preload_library(); }

ReaderResult<DocMeta> PdfEngine::open(const DocSource& src) const { return pdf_open(src); }

ReaderResult<RenderedImage> PdfEngine::render_page(const Document& doc, std::uint32_t page,
                                                   float zoom) const {
  return pdf_render_page(doc.source(), page, zoom);
}

ReaderResult<RenderedImage> PdfEngine::thumbnail(const Document& doc, std::uint32_t page) const {
  return pdf_thumbnail(doc.source(), page);
}

std::optional<std::vector<TocEntry>> PdfEngine::toc(const Document& doc) const {
  // An absent outline is passed on as it is; nothing here falls back to auto_toc, so that choice
  // is the caller's.
  return pdf_outline(doc.source());
}

std::vector<TocEntry> PdfEngine::auto_toc(const Document& doc) const {
  return pdf_auto_toc(doc.source());
}

std::optional<TextContent> PdfEngine::text_payload(const Document& doc) const {
  return pdf_text_payload(doc.source());
}

std::optional<std::vector<TextItem>> PdfEngine::page_text_layout(const Document& doc,
                                                                 std::uint32_t page) const {
  return pdf_page_text_layout(doc.source(), page);
}

std::optional<SearchResult> PdfEngine::search(const Document& doc, std::string_view query,
                                              std::size_t max_hits, SearchOptions options,
                                              CancelFlag cancel) const {
  // The hit limit and the cancel flag are only handed on; this layer neither trims results nor
  // checks for cancellation.
  return search_pdf(doc.source(), query, max_hits, options, cancel);
}

}  // namespace kl
