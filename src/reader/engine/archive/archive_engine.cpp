#include "reader/engine/archive/archive_engine.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "reader/container/archive_source.hpp"
#include "reader/container/entry_names.hpp"
#include "reader/container/file_open.hpp"
#include "reader/container/sevenz_archive.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/core/natural_order.hpp"
#include "reader/core/paths.hpp"

namespace kl {

namespace {

ReaderError zip_encrypted() {
  return reader_error(ReaderErrorKind::EncryptedArchive, kTitleEncryptedArchive,
                      "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后浏览，"
                      "或改用未加密版本。");
}

ReaderError unpack_failed(const std::string& text) {
  return reader_error_generic("解压失败：" + text +
                              "（压缩方式可能不受支持，请用外部工具解压后查看）");
}

ArchiveEntry make_entry(std::string path, std::uint64_t size) {
  std::string name(entry_file_name(path));
  return ArchiveEntry{std::move(path), std::move(name), size};
}

ReaderResult<std::vector<ArchiveEntry>> list_zip(const ZipHandles& zips, const FileRef& file) {
  auto zip = zips.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  std::vector<ArchiveEntry> out;
  out.reserve(zip->entries().size());
  for (const auto& e : zip->entries()) {
    if (is_folder_name(e.name)) continue;
    if (e.encrypted) return std::unexpected(zip_encrypted());
    std::string path = normalize_entry_path(e.name);
    if (path.empty()) continue;
    out.push_back(make_entry(std::move(path), e.size));
  }
  return out;
}

// Whether a stored name leaves an empty path once normalised ("", "./", ".\\./", ...).
bool normalizes_to_empty(std::string_view name) {
  while (name.size() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
    name.remove_prefix(2);
  return name.empty();
}

// What listing the zip would refuse (an encrypted entry, no file at all), found without
// building and sorting the list.
ReaderResult<void> check_zip(const ZipHandles& zips, const FileRef& file) {
  auto zip = zips.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  bool any_file = false;
  for (const auto& e : zip->entries()) {
    if (is_folder_name(e.name)) continue;
    if (e.encrypted) return std::unexpected(zip_encrypted());
    any_file = any_file || !normalizes_to_empty(e.name);
  }
  if (!any_file)
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kTitleEmptyArchive, "压缩包内没有文件"));
  return {};
}

ReaderResult<std::vector<ArchiveEntry>> list_7z(const FileRef& file) {
  if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
  auto stream = SevenZipStream::open(file.path);
  if (!stream) return std::unexpected(sevenz_error_to_reader_error(stream.error()));
  std::vector<ArchiveEntry> out;
  for (;;) {
    auto e = stream->next();
    if (!e) return std::unexpected(sevenz_error_to_reader_error(e.error()));
    if (!*e) break;
    if ((*e)->is_folder || !(*e)->has_data) continue;
    std::string path = normalize_entry_path((*e)->name);
    if (path.empty()) continue;
    out.push_back(make_entry(std::move(path), (*e)->size));
  }
  return out;
}

ReaderResult<Bytes> read_zip(const ZipHandles& zips, const FileRef& file, const std::string& path,
                             std::uint64_t max_bytes) {
  auto zip = zips.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  auto index = zip->find(path);
  if (!index)
    return std::unexpected(reader_error_generic("定位条目失败：" + path + "（压缩包里没有这个条目）"));
  auto bytes = zip->read(*index, max_bytes);
  if (bytes) return std::move(*bytes);
  const ZipReadError& e = bytes.error();
  switch (e.failure) {
    case ZipReadFailure::TooLarge:
      return std::unexpected(entry_too_large(e.size));
    case ZipReadFailure::Open:
      return std::unexpected(reader_error_generic("定位条目失败：" + path + "（" + e.text + "）"));
    case ZipReadFailure::Read:
      break;
  }
  return std::unexpected(unpack_failed(e.text));
}

}  // namespace

ArchiveEngine::ArchiveEngine()
    : lists_(kArchiveListCacheSize), contents_(kArchiveContentCacheSize) {}

ReaderResult<DocMeta> ArchiveEngine::open_file_ref(const FileRef& file) const {
  // RAR archives are recognised but not unpacked, as with RAR comics; the file is not touched.
  if (std::string ext = ascii_lower(file.ext); ext == "rar")
    return std::unexpected(
        reader_error(ReaderErrorKind::Generic, kTitleRarUnsupported,
                     "." + ext + " 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。"));
  DocMeta meta;
  meta.doc_id = doc_id_for_path(file.path);
  meta.file = file;
  meta.engine = EngineKind::Archive;
  meta.kind = DocKind::Text;
  meta.pages = 1;
  meta.title = file.name;
  // A zip is checked as listing would check it, and listed when the list is asked for (a
  // reader of a few entries never needs it sorted); a 7z is listed now, which reads it whole.
  if (!is_7z_extension(file.ext) &&
      !lists_.contains(meta.doc_id + '\n' + archive_stamp_key(file.path))) {
    if (auto ok = check_zip(zips_, file); !ok) return std::unexpected(std::move(ok.error()));
    return meta;
  }
  Document doc{meta.doc_id, meta, nullptr};
  auto list = archive_list_entries(doc);
  if (!list) return std::unexpected(std::move(list.error()));
  return meta;
}

ReaderResult<DocMeta> ArchiveEngine::open(const DocSource& src) const {
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return open_file_ref(src.file);
}

ReaderResult<RenderedImage> ArchiveEngine::render_page(const Document&, std::uint32_t,
                                                       float) const {
  return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
}

ReaderResult<RenderedImage> ArchiveEngine::thumbnail(const Document&, std::uint32_t) const {
  return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
}

ReaderResult<std::vector<ArchiveEntry>> ArchiveEngine::archive_list_entries(
    const Document& archive) const {
  const FileRef& file = archive.meta.file;
  const std::string key = archive.doc_id + '\n' + archive_stamp_key(file.path);
  if (auto hit = lists_.get(key)) return std::move(*hit);
  auto list = is_7z_extension(file.ext) ? list_7z(file) : list_zip(zips_, file);
  if (!list) return list;
  if (list->empty())
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kTitleEmptyArchive, "压缩包内没有文件"));
  sort_natural(*list, [](const ArchiveEntry& e) -> const std::string& { return e.path; });
  lists_.put(key, *list);
  return list;
}

ReaderResult<EntryContent> ArchiveEngine::archive_read_entry(const Document& archive,
                                                             std::string_view entry_path,
                                                             std::uint64_t max_bytes) const {
  auto resolved = join_zip_path("", percent_decode_lossy(entry_path));
  if (!resolved)
    return std::unexpected(reader_error_generic("非法资源路径：" + std::string(entry_path)));
  const FileRef& file = archive.meta.file;
  std::pair<std::string, std::string> key{archive.doc_id + '\n' + archive_stamp_key(file.path),
                                          *resolved};
  if (auto hit = contents_.get(key)) {
    if (hit->bytes.size() > max_bytes) return std::unexpected(entry_too_large(hit->bytes.size()));
    return std::move(*hit);
  }

  EntryContent content;
  if (is_7z_extension(file.ext)) {
    if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
    auto bytes = pager_.read(SevenZipRead{file.path, *resolved, SevenZipMatch::Normalized,
                                          max_bytes, "条目解压", nullptr});
    if (!bytes) {
      const auto& e = bytes.error();
      if (e.not_found) return std::unexpected(reader_error_generic("定位条目失败：" + *resolved));
      if (e.too_large) return std::unexpected(entry_too_large(e.size));
      if (e.failure.unpack) return std::unexpected(unpack_failed(e.failure.text));
      return std::unexpected(sevenz_error_to_reader_error(e.failure));
    }
    content.bytes = std::move(*bytes);
  } else {
    auto bytes = read_zip(zips_, file, *resolved, max_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    content.bytes = std::move(*bytes);
  }
  content.mime = archive_entry_mime(*resolved);
  if (content.bytes.size() <= kArchiveContentCacheMaxBytes) contents_.put(key, content);
  return content;
}

namespace {

class ZipEntryStream final : public EntryStream {
 public:
  explicit ZipEntryStream(ZipArchive::Reader r) : reader_(std::move(r)) {}
  ReaderResult<std::size_t> read(std::span<std::uint8_t> out) override {
    auto got = reader_.read(out);
    if (!got) return std::unexpected(reader_error_generic("解压失败：" + got.error().text));
    return *got;
  }

 private:
  ZipArchive::Reader reader_;
};

// A 7z entry decoded front to back with its own reader of the archive: only libarchive's
// window and the caller's buffer are held, however large the entry (a solid block is decoded
// up to the entry, never kept).
class SevenZipEntryStream final : public EntryStream {
 public:
  SevenZipEntryStream(SevenZipStream s, std::uint64_t size) : stream_(std::move(s)), left_(size) {}
  ReaderResult<std::size_t> read(std::span<std::uint8_t> out) override {
    if (left_ == 0) return 0;
    if (out.size() > left_) out = out.first(static_cast<std::size_t>(left_));
    auto got = stream_.read_some(out, "条目解压");
    if (!got) return std::unexpected(sevenz_error_to_reader_error(got.error()));
    left_ -= *got;
    return *got;
  }
  // Passes over the first `n` bytes.
  ReaderResult<void> skip(std::uint64_t n) {
    std::vector<std::uint8_t> scratch(65'536);
    while (n > 0) {
      auto got = read(std::span(scratch).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(n, scratch.size()))));
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      n -= *got;
    }
    return {};
  }

 private:
  SevenZipStream stream_;
  std::uint64_t left_;  // the declared size still to come: never more than declared
};

ReaderResult<std::unique_ptr<EntryStream>> open_7z_entry_stream(const FileRef& file,
                                                                const std::string& wanted,
                                                                std::uint64_t offset) {
  if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
  auto stream = SevenZipStream::open(file.path);
  if (!stream) return std::unexpected(sevenz_error_to_reader_error(stream.error()));
  for (;;) {
    auto e = stream->next();
    if (!e) return std::unexpected(sevenz_error_to_reader_error(e.error()));
    if (!*e) return std::unexpected(reader_error_generic("定位条目失败：" + wanted));
    if ((*e)->is_folder || normalize_entry_path((*e)->name) != wanted) continue;
    auto out = std::make_unique<SevenZipEntryStream>(std::move(*stream), (*e)->size);
    if (auto skipped = out->skip(offset); !skipped) return std::unexpected(skipped.error());
    return out;
  }
}

}  // namespace

ReaderResult<std::unique_ptr<EntryStream>> ArchiveEngine::archive_open_entry_stream(
    const Document& archive, std::string_view entry_path, std::uint64_t offset) const {
  const FileRef& file = archive.meta.file;
  auto resolved = join_zip_path("", percent_decode_lossy(entry_path));
  if (!resolved)
    return std::unexpected(reader_error_generic("非法资源路径：" + std::string(entry_path)));
  if (is_7z_extension(file.ext)) return open_7z_entry_stream(file, *resolved, offset);
  auto zip = zips_.open(file);
  if (!zip) return std::unexpected(std::move(zip.error()));
  auto index = zip->find(*resolved);
  if (!index)
    return std::unexpected(reader_error_generic("定位条目失败：" + *resolved + "（压缩包里没有这个条目）"));
  auto reader = zip->open_reader(*index, offset);
  if (!reader) {
    const ZipReadError& e = reader.error();
    if (e.failure == ZipReadFailure::Open)
      return std::unexpected(
          reader_error_generic("定位条目失败：" + *resolved + "（" + e.text + "）"));
    return std::unexpected(reader_error_generic("解压失败：" + e.text));
  }
  return std::make_unique<ZipEntryStream>(std::move(*reader));
}

}  // namespace kl
