// The EPUB engine: reflowable books shown chapter by chapter. It renders no page images; the
// reader view loads each chapter (an XHTML entry of the book's zip container) and everything
// it refers to through the resource route of the page scheme. The engine reads the book's
// package once (container file, package document, manifest, spine, title, cover, contents),
// refuses fixed-layout and DRM-encrypted books, gives the cover as every page's thumbnail,
// and searches the chapters' text.
//
// Packages are kept in a cache of 64 books keyed by docId and the file's size and
// modification time (a book changed on disk is read again); a package is immutable and shared,
// so a holder keeps it after the cache has dropped it.
#pragma once

#include <string>

#include "reader/container/bounded_cache.hpp"
#include "reader/core/engine.hpp"
#include "reader/core/epub_package.hpp"

namespace kl {

inline constexpr std::size_t kEpubPackageCacheSize = 64;
inline constexpr std::string_view kEpubNoCover = "该书未声明封面";
inline constexpr std::string_view kEpubCoverUnsupported = "封面格式不支持预览";

class EpubEngine final : public Engine, public EpubBooks {
 public:
  EpubEngine();

  EngineKind kind() const override { return EngineKind::Epub; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  // The cover for every page: a 320-pixel JPEG, else the cover as stored when it is one of the
  // picture types the pages show by themselves (SVG included, shown only as an image).
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::optional<std::vector<TocEntry>> toc(const Document& doc) const override;
  std::optional<SearchResult> search(const Document& doc, std::string_view query,
                                     std::size_t max_hits, SearchOptions options,
                                     CancelFlag cancel) const override;

  ReaderResult<EpubPackagePtr> epub_open_package(const Document& doc) const override;
  ReaderResult<EntryContent> epub_read_part(const Document& doc,
                                            std::string_view entry_path) const override;

  // Whether the document's package is in the cache now (for tests and benchmarks).
  bool package_cached(const Document& doc) const;

 private:
  mutable BoundedCache<std::string, EpubPackagePtr> packages_;
};

}  // namespace kl
