#include "reader/engine/comic/comic_engine.hpp"

#include <algorithm>

#include "reader/container/archive_source.hpp"
#include "reader/container/entry_names.hpp"
#include "reader/container/file_open.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/container/sevenz_archive.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/natural_order.hpp"

namespace kl {

namespace {

bool is_sevenz_comic(std::string_view ext) {
  std::string e = ascii_lower(ext);
  return e == "cb7" || e == "7z";
}

ReaderResult<std::vector<std::string>> list_zip_images(const ZipHandles& zips,
                                                       const FileRef& file) {
  auto zip = zips.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  std::vector<std::string> names;
  for (const auto& e : zip->entries()) {
    if (is_folder_name(e.name)) continue;
    if (e.encrypted) return std::unexpected(sevenz_error_to_reader_error({true, {}}));
    if (is_image_name(e.name)) names.push_back(e.name);
  }
  return names;
}

ReaderResult<std::vector<std::string>> list_7z_images(const FileRef& file) {
  if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
  auto stream = SevenZipStream::open(file.path);
  if (!stream) return std::unexpected(sevenz_error_to_reader_error(stream.error()));
  std::vector<std::string> names;
  for (;;) {
    auto e = stream->next();
    if (!e) return std::unexpected(sevenz_error_to_reader_error(e.error()));
    if (!*e) break;
    if (!(*e)->is_folder && (*e)->has_data && is_image_name((*e)->name))
      names.push_back((*e)->name);
  }
  return names;
}

ReaderResult<Bytes> read_zip_page(const ZipHandles& zips, const FileRef& file,
                                  const std::string& name) {
  auto zip = zips.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  auto index = zip->find(name);
  if (!index) return std::unexpected(reader_error_generic("定位条目失败：压缩包里没有这个条目"));
  auto bytes = zip->read(*index, kMaxEntryBytes);
  if (bytes) return std::move(*bytes);
  const ZipReadError& e = bytes.error();
  if (e.failure == ZipReadFailure::TooLarge) return std::unexpected(entry_too_large(e.size));
  if (e.failure == ZipReadFailure::Open)
    return std::unexpected(reader_error_generic("定位条目失败：" + e.text));
  return std::unexpected(reader_error_generic("解压失败：" + e.text));
}

}  // namespace

std::string comic_page_mime(std::string_view name) {
  auto dot = name.rfind('.');
  auto mime = media_mime_for_ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  return std::string(mime ? *mime : "application/octet-stream");
}

ComicEngine::ComicEngine() : ComicEngine(default_thumbnail_maker()) {}

ComicEngine::ComicEngine(ThumbnailMaker maker)
    : maker_(std::move(maker)), lists_(kComicListCacheSize) {}

ReaderResult<DocMeta> ComicEngine::open_file_ref(const FileRef& file) const {
  std::string ext = ascii_lower(file.ext);
  if (ext == "rar" || ext == "cbr")
    return std::unexpected(
        reader_error(ReaderErrorKind::Generic, kTitleRarUnsupported,
                     "." + ext + " 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。"));
  DocMeta meta;
  meta.doc_id = doc_id_for_path(file.path);
  meta.file = file;
  meta.engine = EngineKind::Comic;
  meta.kind = DocKind::Bitmap;
  meta.title = file.name;
  auto pages = comic_list_images(Document{meta.doc_id, meta, nullptr});
  if (!pages) return std::unexpected(std::move(pages.error()));
  meta.pages = pages->names.size();
  return meta;
}

ReaderResult<DocMeta> ComicEngine::open(const DocSource& src) const {
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return open_file_ref(src.file);
}

ReaderResult<ComicPages> ComicEngine::comic_list_images(const Document& doc) const {
  const FileRef& file = doc.meta.file;
  const std::string key = doc.doc_id + '\n' + archive_stamp_key(file.path);
  if (auto hit = lists_.get(key)) return std::move(*hit);
  ComicPages pages;
  pages.sevenz = is_sevenz_comic(file.ext);
  auto names = pages.sevenz ? list_7z_images(file) : list_zip_images(zips_, file);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty())
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kTitleNoPictures, "压缩包内没有可显示的图片"));
  sort_natural(*names, [](const std::string& n) -> const std::string& { return n; });
  pages.names = std::move(*names);
  lists_.put(key, pages);
  return pages;
}

ReaderResult<RenderedImage> ComicEngine::comic_page_bytes(const Document& doc,
                                                          std::uint64_t page) const {
  auto pages = comic_list_images(doc);
  if (!pages) return std::unexpected(std::move(pages.error()));
  const std::uint64_t count = pages->names.size();
  if (page == 0 || page > count)
    return std::unexpected(
        reader_error_generic("页码越界：" + std::to_string(page) + "/" + std::to_string(count)));
  const std::string& name = pages->names[page - 1];
  const FileRef& file = doc.meta.file;
  RenderedImage out;
  if (pages->sevenz) {
    if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
    auto bytes =
        pager_.read(SevenZipRead{file.path, name, SevenZipMatch::Exact, kMaxEntryBytes, "单页解压",
                                 [](const SevenZipEntry& e) { return is_image_name(e.name); }});
    if (!bytes) {
      const auto& e = bytes.error();
      if (e.not_found) return std::unexpected(reader_error_generic("定位条目失败：" + name));
      if (e.too_large) return std::unexpected(entry_too_large(e.size));
      return std::unexpected(sevenz_error_to_reader_error(e.failure));
    }
    out.bytes = std::move(*bytes);
  } else {
    auto bytes = read_zip_page(zips_, file, name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.bytes = std::move(*bytes);
  }
  out.mime = comic_page_mime(name);
  return out;
}

ReaderResult<RenderedImage> ComicEngine::render_page(const Document& doc, std::uint32_t page,
                                                     float) const {
  return comic_page_bytes(doc, page);
}

ReaderResult<RenderedImage> ComicEngine::thumbnail(const Document& doc, std::uint32_t page) const {
  auto image = comic_page_bytes(doc, page);
  if (!image) return image;
  if (maker_) {
    if (auto jpeg = maker_(image->bytes)) return RenderedImage{std::move(*jpeg), "image/jpeg"};
  }
  return image;
}

}  // namespace kl
