// The diagram engine: design files (draw.io, ProcessOn, PowerDesigner and Visio) read once
// into pages, each a standalone SVG served as the page image, with the page names as
// contents, the page texts as the document's text, and a search over them.
//
// The finished pages of recently loaded documents stay in a cache of 64 documents (first in,
// first out, at most 256 MiB of SVG), keyed by docId and checked against the file's size and
// modification time, so a file changed on disk is read again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/container/bounded_cache.hpp"
#include "reader/core/engine.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

inline constexpr std::size_t kDiagramCacheDocuments = 64;
inline constexpr std::uint64_t kDiagramCacheBytes = 256ULL << 20;
// Design files above this are refused before they are read.
inline constexpr std::uint64_t kMaxDiagramFileBytes = 256ULL << 20;

// A loaded document: its pages and, made on the first search that ignores case, the lowered
// forms of their text lines. Shared read-only by every holder.
struct DiagramDoc {
  std::vector<SvgPage> pages;
  // lowered()[p][i] is pages[p].texts[i] in lower case.
  const std::vector<std::vector<std::string>>& lowered() const;

 private:
  mutable std::once_flag lowered_once_;
  mutable std::vector<std::vector<std::string>> lowered_;
};
using SvgPages = std::shared_ptr<const DiagramDoc>;

class DiagramEngine final : public Engine {
 public:
  DiagramEngine() : cache_(kDiagramCacheDocuments, kDiagramCacheBytes) {}

  EngineKind kind() const override { return EngineKind::Diagram; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::optional<std::vector<TocEntry>> toc(const Document& doc) const override;
  std::optional<TextContent> text_payload(const Document& doc) const override;
  std::optional<SearchResult> search(const Document& doc, std::string_view query,
                                     std::size_t max_hits, SearchOptions options,
                                     CancelFlag cancel) const override;

  // The document's pages, from the cache while the file is unchanged, else read and converted.
  ReaderResult<SvgPages> load_diagram(const Document& doc) const;
  // Whether the document's pages are cached now (whatever the file's state).
  bool cached(std::string_view doc_id) const { return cache_.contains(std::string(doc_id)); }

 private:
  struct Entry {
    SvgPages pages;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
  };
  mutable BoundedCache<std::string, Entry> cache_;
};

// The pages of a design file's bytes, by its extension (lowered): the reader's pages or error.
ReaderResult<std::vector<SvgPage>> parse_design_file(std::string_view ext,
                                                     std::span<const std::uint8_t> bytes);

// The texts of all pages: each page's lines, each followed by a line feed, pages separated
// by one empty line.
TextContent join_page_texts(const std::vector<SvgPage>& pages);

}  // namespace kl
