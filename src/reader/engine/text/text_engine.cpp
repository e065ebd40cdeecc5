/*
 * Opens text files as one-page documents and serves their text and headings from the record made
 * at that time. Both open calls of the engine end in text_open_file, which loads the file, settles
 * on Markdown, Html or Code, rewrites HTML and fills the DocMeta. The table of contents and the
 * text payload are later taken from that DocMeta without reading the file again. Requests for
 * bitmaps are refused.
 */
#include "reader/engine/text/text_engine.hpp"

#include "base/utf8.hpp"
#include "reader/core/file_kind.hpp"

namespace kl {

bool TextEngine::supports(EngineKind k) const {
  return k == EngineKind::Markdown || k == EngineKind::Code || k == EngineKind::Html;
}

ReaderResult<DocMeta> TextEngine::open_file_ref(const FileRef& file) const {
  return text_open_file(file);
}

ReaderResult<DocMeta> TextEngine::open(const DocSource& src) const {
  // A source that carries data is refused even if its file reference could be opened.
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return text_open_file(src.file);
}

ReaderResult<RenderedImage> TextEngine::render_page(const Document&, std::uint32_t, float) const {
  return std::unexpected(refuse_bitmap(kRefuseStructuredText));
}

ReaderResult<RenderedImage> TextEngine::thumbnail(const Document&, std::uint32_t) const {
  return std::unexpected(refuse_bitmap(kRefuseStructuredText));
}

std::optional<std::vector<TocEntry>> TextEngine::toc(const Document& doc) const {
  return markdown_toc(doc);
}

std::optional<TextContent> TextEngine::text_payload(const Document& doc) const {
  return doc.meta.text;
}

ReaderResult<DocMeta> text_open_file(const FileRef& file) {
  auto loaded = load_text_file(file);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const HeadBytes head = read_head(file.path);
  const auto probed = probe_kind(file.ext, head);
  // Whatever else the probe answers becomes Code, so a file of unrecognised kind still opens as
  // text.
  const EngineKind engine = probed == EngineKind::Markdown ? EngineKind::Markdown
                            : probed == EngineKind::Html   ? EngineKind::Html
                                                           : EngineKind::Code;
  TextContent content = text_content_of(std::move(*loaded));
  if (engine == EngineKind::Html) {
    // The rewrite has to read content.text before it is moved to raw_text. Afterwards raw_text
    // holds the decoded source and text the offline form.
    OfflineHtml offline = rewrite_html_offline(content.text);
    content.raw_text = std::move(content.text);
    content.text = std::move(offline.text);
    content.sanitize = offline.stats;
  }
  DocMeta meta;
  meta.doc_id = doc_id_for_path(file.path);
  meta.file = file;
  meta.engine = engine;
  meta.kind = DocKind::Text;
  meta.pages = 1;
  meta.title = file.name;
  // Set for Markdown without looking for headings, so markdown_toc may still return none for such
  // a document.
  meta.has_toc = engine == EngineKind::Markdown;
  meta.text = std::move(content);
  return meta;
}

std::optional<std::vector<TocEntry>> markdown_toc(const Document& doc) {
  if (doc.meta.engine != EngineKind::Markdown || !doc.meta.text) return std::nullopt;
  struct Marker {
    std::string_view prefix;
    std::uint32_t level;
  };
  // Each prefix ends in a space, so a line fits at most one of them: "### x" does not start with
  // "## ". Five or more hashes fit none.
  static constexpr Marker kMarkers[] = {{"#### ", 2}, {"### ", 1}, {"## ", 0}, {"# ", 0}};
  std::vector<TocEntry> entries;
  const std::string_view text = doc.meta.text->text;
  std::uint32_t number = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR counts as part of the line break only when a line feed follows it.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    for (const auto& m : kMarkers) {
      if (line.starts_with(m.prefix)) {
        entries.push_back(TocEntry{std::string(trim_utf8_white_space(line.substr(m.prefix.size()))),
                                   number, m.level, std::nullopt});
        break;
      }
    }
    if (last) break;
    start = end + 1;
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

}  // namespace kl
