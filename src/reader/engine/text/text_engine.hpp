// The text engine: plain text and source files, Markdown and HTML, shown by the page from the
// decoded text carried in the document record. HTML is rewritten to show offline; Markdown
// headings make the table of contents. Also the reader's loader for text files, shared with
// the CSV engine. Stateless: every operation works on its arguments only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/engine.hpp"

namespace kl {

class TextEngine final : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Markdown; }
  bool supports(EngineKind k) const override;
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::optional<std::vector<TocEntry>> toc(const Document& doc) const override;
  std::optional<TextContent> text_payload(const Document& doc) const override;
};

// Fixed values of the loader.
inline constexpr std::uint64_t kTextRefuseAbove = 2'147'483'648ULL;  // 2 GiB loads, one more not
inline constexpr std::uint64_t kTextReadCap = 8'388'608ULL;          // 8 MiB
inline constexpr std::size_t kTextDetectWindow = 65'536;
inline constexpr std::string_view kTruncationNote = "\n\n……（文件过大，仅加载前 8MB）";

struct LoadedText {
  std::string text;         // decoded, possibly cut, with the truncation note
  std::string encoding;     // "UTF-8"/"UTF-16LE"/"UTF-16BE" from a mark, else the guessed name
  std::string line_ending;  // "crlf" or "lf"
  float confidence = 0;     // 1.0 from a mark, 0.9 guessed
  bool truncated = false;   // the file holds more than 8 MiB
};

// Reads at most the first 8 MiB of a regular file and decodes it. Files above 2 GiB are
// refused from their metadata alone; a FIFO, socket or device is refused before any read; a
// permission refusal is permission_denied_error.
ReaderResult<LoadedText> load_text_file(const FileRef& file);

// The loader's result as the document's text (no rawText, no sanitize).
TextContent text_content_of(LoadedText loaded);

// Opens a file as a Markdown, Html or Code document.
ReaderResult<DocMeta> text_open_file(const FileRef& file);

// Headings "# ", "## " (level 0), "### " (1) and "#### " (2) of a Markdown document, by line
// number; none for other documents or when there are none.
std::optional<std::vector<TocEntry>> markdown_toc(const Document& doc);

// The offline rewrite of an HTML text: remote images become placeholders (their address
// escaped), remote scripts and links are removed, the style block is added.
struct OfflineHtml {
  std::string text;
  SanitizeStats stats;
};
OfflineHtml rewrite_html_offline(std::string_view html);

// The style block the rewrite inserts (294 bytes).
extern const std::string_view kOfflineStyleBlock;

}  // namespace kl
