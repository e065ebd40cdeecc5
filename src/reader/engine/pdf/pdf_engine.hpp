// The PDF engine: PDF files, and PDF entries read out of archives, shown as pages rendered to
// PNG, with their text, text layer, search, outline and a table of contents detected from the
// page text when the document has no outline.
//
// All PDF work is done by a PDFium-compatible library loaded at run time (pdfium_binding.hpp).
// Every operation holds the library's one process-wide lock from its first step to its last
// (pdfium_slot.hpp), with one exception: a page asked for on screen (OnScreenRender) while
// another operation holds the lock is drawn on a copy of its open document, when the library
// allows different documents to be drawn at once (pdf_document.hpp). PNG encoding runs after
// the lock is released. `open` keeps the document it loaded as the Document's engine state, and
// later operations on that Document work on it while its file is unchanged; without that
// state (or with a changed file) an operation loads the document from its source and closes
// it before it returns (pdf_document.hpp). The engine object itself holds no state and may be
// shared by any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/engine.hpp"

namespace kl {

class PdfEngine final : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Pdf; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::optional<std::vector<TocEntry>> toc(const Document& doc) const override;
  std::vector<TocEntry> auto_toc(const Document& doc) const override;
  std::optional<TextContent> text_payload(const Document& doc) const override;
  std::optional<std::vector<TextItem>> page_text_layout(const Document& doc,
                                                        std::uint32_t page) const override;
  std::optional<SearchResult> search(const Document& doc, std::string_view query,
                                     std::size_t max_hits, SearchOptions options,
                                     CancelFlag cancel) const override;
};

// Loads and binds the PDF library on a background thread and draws a tiny built-in page
// with it (once per process; later calls do nothing), returning at once. Start-up calls it
// after its window is shown, so that the first PDF opened does not pay for loading the
// library, its dependencies and fonts. An operation that starts meanwhile waits for it under
// the library lock; a library that cannot be found is searched for again by that operation.
void pdf_engine_preload();
// Waits for the preload's thread to end (at once when none was started): the program does
// before it ends, so no drawing runs into the exit handlers that tear the library down.
void pdf_engine_preload_wait();

// What an operation reads: a document's source and, for a Document, the state its open
// attached (used when it is this engine's). A bare DocSource always loads from the source.
struct PdfInput {
  PdfInput(const DocSource& s) : src(s) {}  // NOLINT: implicit on purpose
  PdfInput(const Document& d) : src(d.source()), state(d.engine_doc.get()) {}  // NOLINT
  DocSource src;
  const EngineDoc* state = nullptr;
};

// The operations behind the engine. pdf_open attaches the loaded document to the meta it
// returns (DocMeta::engine_doc).
ReaderResult<DocMeta> pdf_open(const DocSource& src);
ReaderResult<RenderedImage> pdf_render_page(const PdfInput& in, std::uint32_t page, float zoom);
ReaderResult<RenderedImage> pdf_thumbnail(const PdfInput& in, std::uint32_t page);
std::optional<TextContent> pdf_text_payload(const PdfInput& in);
std::optional<std::vector<TextItem>> pdf_page_text_layout(const PdfInput& in, std::uint32_t page);
std::optional<SearchResult> search_pdf(const PdfInput& in, std::string_view query,
                                       std::size_t max_hits, SearchOptions options,
                                       const CancelFlag& cancel);
// How many threads search_pdf shares a long document out to: 0 (the default) decides by the
// cores the machine leaves idle; a fixed number (tests cover both ways with it) is still
// bounded by the document's length and the library's leave.
void set_pdf_search_threads(std::size_t threads);
std::optional<std::vector<TocEntry>> pdf_outline(const PdfInput& in);
std::vector<TocEntry> pdf_auto_toc(const PdfInput& in);

// The heading level a line of text suggests (numbered, Chinese chapter and enumeration
// markers, English heading words), or none.
std::optional<std::uint32_t> classify_heading(std::string_view text);

// The largest bitmap one render may allocate, in pixels (4 bytes each). A page that would be
// larger at the requested zoom is refused instead of exhausting memory.
inline constexpr std::uint64_t kMaxRenderPixels = std::uint64_t{1} << 26;

// Zoom of thumbnails, in percent.
inline constexpr float kThumbnailZoom = 12.0f;

// How long one page may draw before the render is stopped with an error (the library lock
// is released with it, so other documents are served again); a later request tries again.
struct RenderBudgets {
  std::chrono::milliseconds page{15000};
  std::chrono::milliseconds thumbnail{5000};
};
RenderBudgets pdf_render_budgets();
// Replaces the budgets for the rest of the process (tests use short ones).
void set_pdf_render_budgets(RenderBudgets budgets);

}  // namespace kl
