#include "reader/container/zip_container.hpp"

#include "reader/container/file_open.hpp"

namespace kl {

ReaderError drm_book_error() {
  return reader_error(
      ReaderErrorKind::EncryptedArchive, kTitleDrmBook,
      "该 EPUB 含加密条目。Kestrolane 不存储、不破解 DRM 密钥；可改用无 DRM 的正版副本。");
}

ReaderResult<ZipArchive> open_zip_container_archive(const DocSource& source) {
  std::expected<ZipArchive, std::string> zip = std::unexpected(std::string());
  if (source.data) {
    zip = ZipArchive::open_memory(source.data);
  } else {
    auto fd = open_file_checked(source.file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    zip = ZipArchive::open_fd(std::move(*fd));
  }
  if (!zip) return std::unexpected(reader_error_generic("EPUB 容器解析失败：" + zip.error()));
  return std::move(*zip);
}

ReaderResult<Bytes> read_zip_container_entry(const ZipArchive& zip, std::string_view entry_name) {
  const std::string name(entry_name);
  auto index = zip.find(name);
  if (!index) index = zip.find_ascii_ci(name);
  if (!index) return std::unexpected(reader_error_generic("EPUB 内缺少条目：" + name));
  if (zip.entries()[*index].encrypted) return std::unexpected(drm_book_error());

  auto bytes = zip.read(*index, kMaxPartBytes);
  if (bytes) return std::move(*bytes);
  const ZipReadError& e = bytes.error();
  if (e.failure == ZipReadFailure::Open)
    return std::unexpected(reader_error_generic("定位条目失败：" + name + "（" + e.text + "）"));
  std::string text = e.failure == ZipReadFailure::TooLarge && e.text == "entry too large"
                         ? "entry larger than " + std::to_string(kMaxPartBytes) + " bytes"
                         : e.text;
  return std::unexpected(reader_error_generic("解压失败：" + name + "（" + text + "）"));
}

ReaderResult<Bytes> open_zip_container(const DocSource& source, std::string_view entry_name) {
  auto zip = open_zip_container_archive(source);
  if (!zip) return std::unexpected(std::move(zip.error()));
  return read_zip_container_entry(*zip, entry_name);
}

}  // namespace kl
