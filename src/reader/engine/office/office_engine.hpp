// The office engine: Word documents (and, as their converters arrive, presentations,
// workbooks and mind maps) are converted once, when opened, into one HTML text that the page
// lays out itself, plus the paper the document declares. A document is one page of kind text;
// there are no bitmap pages, no table of contents and no search.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "reader/core/engine.hpp"
#include "reader/engine/office/office_html.hpp"

namespace kl {

class OfficeEngine final : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Office; }
  // Also an OOXML name (docx, xlsx, xlsm, xlsb, pptx) over a compound file: the form Office
  // saves a password-protected document in, which `open` then refuses as encrypted.
  bool sniff(const FileRef& file, Head head) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  std::optional<Paper> paper(const Document& doc) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::optional<TextContent> text_payload(const Document& doc) const override;
};

// "Office 引擎不支持的扩展名：{}" with the lower-cased extension.
inline constexpr std::string_view kOfficeUnsupportedExt = "Office 引擎不支持的扩展名：";

// Reads the source's bytes (the in-memory entry, else the whole file; above the reader's 2 GB
// preview limit refused before reading) and converts them by the lower-cased extension.
ReaderResult<OfficeHtml> render_office_html(const DocSource& src);

}  // namespace kl
