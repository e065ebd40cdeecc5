// The comic engine: a CBZ or CB7 archive (zip or 7z of page images) as a paged bitmap
// document. Every image entry is one page, in natural order of the stored names, and a page
// image is the stored file itself (no decoding). RAR-based comics are refused before the file
// is touched. The engine caches the page list of 64 comics, keyed by path, size and
// modification time; 7z pages are read through the 7z pager, so paging a solid CB7 decodes it
// about once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/container/bounded_cache.hpp"
#include "reader/container/sevenz_pager.hpp"
#include "reader/container/zip_handles.hpp"
#include "reader/core/engine.hpp"

namespace kl {

inline constexpr std::size_t kComicListCacheSize = 64;

// Turns a picture into a JPEG thumbnail 320 pixels wide, or none (undecodable, or at most 320
// pixels wide): the caller then keeps the picture.
using ThumbnailMaker = std::function<std::optional<Bytes>(std::span<const std::uint8_t>)>;

// The thumbnail maker of the program (none for every picture while no decoder is built).
ThumbnailMaker default_thumbnail_maker();

struct ComicPages {
  std::vector<std::string> names;  // stored names, natural order
  bool sevenz = false;
};

class ComicEngine final : public Engine {
 public:
  ComicEngine();
  explicit ComicEngine(ThumbnailMaker maker);

  EngineKind kind() const override { return EngineKind::Comic; }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  // The page's stored bytes and MIME type; the zoom is ignored.
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;

  ReaderResult<ComicPages> comic_list_images(const Document& doc) const;
  ReaderResult<RenderedImage> comic_page_bytes(const Document& doc, std::uint64_t page) const;

  std::uint64_t sevenz_opens() const { return pager_.opens(); }

 private:
  ThumbnailMaker maker_;
  mutable BoundedCache<std::string, ComicPages> lists_;
  SevenZipPager pager_;
  ZipHandles zips_;
};

// media_mime_for_ext of the text after the last "." of the name, else
// "application/octet-stream".
std::string comic_page_mime(std::string_view name);

}  // namespace kl
