/*
 * Answers requests about an EPUB book from its parsed package, a shared immutable object kept in
 * one bounded cache. Opening, thumbnails, contents, search and part reading go through
 * epub_open_package, which returns the cached package or reads and stores it, so none of them
 * depends on open having run first. Cover and part bytes are not kept in that cache; they are
 * taken from the zip container on request. Page bitmaps are refused.
 */
#include "reader/engine/epub/epub_engine.hpp"

#include "reader/container/archive_source.hpp"
#include "reader/container/zip_container.hpp"
#include "reader/core/media_types.hpp"
#include "reader/engine/epub/epub_package_reader.hpp"
#include "reader/engine/epub/epub_search.hpp"
#include "reader/image/thumbnail.hpp"

namespace kl {
namespace {

// The cache key: the docId and the source's stamp as it is now, so that a book whose size or
// modification time changed is read again.
std::string package_key(const Document& doc) {
  const FileRef& file = doc.meta.file;
  // Bytes held in memory are keyed by their length and the recorded mtime: id "b7" with 2048 bytes
  // and mtime 17 gives b7, mem, 2048 and 17 on separate lines.
  if (doc.data)
    return doc.doc_id + "\nmem\n" + std::to_string(doc.data->size()) + "\n" +
           std::to_string(file.mtime);
  return doc.doc_id + "\n" + archive_stamp_key(file.path);
}

// A declared media type usable as a Content-Type value: visible ASCII and spaces only.
bool usable_media_type(std::string_view type) {
  if (type.empty()) return false;
  for (char c : type)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Matched against the cover's type as whole, case-sensitive strings, so "image/jpg" would match
// none of them.
constexpr std::string_view kCoverPassThrough[] = {"image/svg+xml", "image/jpeg", "image/webp",
                                                  "image/avif",    "image/png",  "image/gif",
                                                  "image/bmp"};

}  // namespace

EpubEngine::EpubEngine() : packages_(kEpubPackageCacheSize) {}

ReaderResult<EpubPackagePtr> EpubEngine::epub_open_package(const Document& doc) const {
  // The key is taken before the read and reused for the put, so a book that changes on disk
  // meanwhile is filed under its old stamp and the next call reads it again. Failed reads are not
  // stored.
  const std::string key = package_key(doc);
  if (auto hit = packages_.get(key)) return std::move(*hit);
  auto pkg = read_epub_package(doc.source());
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  auto shared = std::make_shared<const EpubPackage>(std::move(*pkg));
  packages_.put(key, shared);
  return shared;
}

bool EpubEngine::package_cached(const Document& doc) const {
  return packages_.get(package_key(doc)).has_value();
}

ReaderResult<DocMeta> EpubEngine::open(const DocSource& src) const {
  DocMeta meta;
  meta.doc_id = doc_id_for_path(src.file.path);
  meta.file = src.file;
  meta.engine = EngineKind::Epub;
  meta.kind = DocKind::Reflow;
  // package_key needs the id, the file and the data, so these are set before the temporary
  // document is built; the page count is the number of spine items.
  auto pkg = epub_open_package(Document{meta.doc_id, meta, src.data});
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  meta.pages = (*pkg)->spine.size();
  meta.title = (*pkg)->title;
  meta.has_toc = !(*pkg)->toc.empty();
  return meta;
}

ReaderResult<RenderedImage> EpubEngine::render_page(const Document&, std::uint32_t, float) const {
  return std::unexpected(refuse_bitmap(kRefuseEpubBitmap));
}

ReaderResult<RenderedImage> EpubEngine::thumbnail(const Document& doc, std::uint32_t) const {
  auto pkg = epub_open_package(doc);
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  if (!(*pkg)->cover) return std::unexpected(reader_error_generic(std::string(kEpubNoCover)));
  const std::string& cover = *(*pkg)->cover;
  auto bytes = open_zip_container(doc.source(), cover);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string type;
  if (auto it = (*pkg)->media.find(cover); it != (*pkg)->media.end()) type = it->second;
  if (type.empty()) type = std::string(epub_media_type(cover));
  // Tried whatever the declared type says; only when it yields nothing does the type decide
  // whether the stored bytes go out unchanged.
  if (auto jpeg = make_thumbnail_jpeg(*bytes)) return RenderedImage{std::move(*jpeg), "image/jpeg"};
  for (auto pass : kCoverPassThrough)
    if (type == pass) return RenderedImage{std::move(*bytes), std::move(type)};
  return std::unexpected(reader_error_generic(std::string(kEpubCoverUnsupported)));
}

std::optional<std::vector<TocEntry>> EpubEngine::toc(const Document& doc) const {
  auto pkg = epub_open_package(doc);
  // No value means that the package could not be read; a book without contents gives an empty
  // list.
  if (!pkg) return std::nullopt;
  return (*pkg)->toc;
}

std::optional<SearchResult> EpubEngine::search(const Document& doc, std::string_view query,
                                               std::size_t max_hits, SearchOptions options,
                                               CancelFlag cancel) const {
  auto pkg = epub_open_package(doc);
  if (!pkg) return std::nullopt;
  return search_epub_chapters(**pkg, doc.source(), query, max_hits, options, cancel);
}

ReaderResult<EntryContent> EpubEngine::epub_read_part(const Document& doc,
                                                      std::string_view entry_path) const {
  auto pkg = epub_open_package(doc);
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  auto bytes = open_zip_container(doc.source(), entry_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string mime;
  if (auto it = (*pkg)->media.find(std::string(entry_path)); it != (*pkg)->media.end())
    mime = it->second;
  // The declared type comes from the book, so one that is empty or holds, say, a line break gives
  // way to the type derived from the entry path.
  if (!usable_media_type(mime)) mime = std::string(epub_media_type(entry_path));
  return EntryContent{std::move(*bytes), std::move(mime)};
}

}  // namespace kl
