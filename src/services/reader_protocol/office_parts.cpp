/*
 * Fetches single parts of an office package through a two-level cache. read_office_part first
 * looks for the part itself; on a miss it obtains the opened package, reads the part from it and
 * stores the bytes for the next request. Packages come from the document's memory or from its
 * file, and are kept under a key that tells one source from another. The cache guards packages
 * with one lock and parts with three others, and no lock is held while a file is opened or a part
 * is read.
 */
#include "services/reader_protocol/office_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "reader/container/opc_package.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/media_types.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace {

// The short description of an I/O failure used in "读取失败：{}".
std::string io_kind_text(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "entity not found";
    case EISDIR:
      return "is a directory";
    case EINTR:
      return "operation interrupted";
    case EIO:
      return "input/output error";
    default:
      return os_error_words(err);
  }
}

ReaderError read_failure(const std::string& path, int err) {
  // Both permission errors become the dedicated error for the path; other failures carry a short
  // text.
  if (err == EACCES || err == EPERM)
    return permission_denied_error(path);
  return reader_error_generic(fmt::format("读取失败：{}", io_kind_text(err)));
}

// The package of a document file, opened where it lies (its central directory indexed, no
// part read yet), with the key naming this version of the file: its path, device, inode,
// size and modification time.
struct OpenedFile {
  std::string key;
  UniqueFd fd;
};

ReaderResult<OpenedFile> open_package_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(read_failure(path, errno));
  // The descriptor is wrapped before anything else can fail, so the returns below need no close of
  // their own.
  OpenedFile f{{}, UniqueFd(fd)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(read_failure(path, errno));
  // Anything but a regular file takes the EISDIR wording.
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failure(path, EISDIR));
  // For example, /d/a.docx on device 8, inode 77, 5000 bytes, modified at 12 s and 5 ns gives
  // "/d/a.docx", a newline and "8:77:5000:12.5". A rewritten file thus misses the package kept for
  // its earlier state.
  f.key = fmt::format("{}\n{}:{}:{}:{}.{}", path, st.st_dev, st.st_ino, st.st_size,
                      st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return f;
}

// The opened package of the document, kept in `cache` for its next parts.
ReaderResult<OpcPackage> document_package(OfficeImageCache& cache, const Document& doc) {
  if (doc.data) {
    // Bytes held in memory (a document inside an archive) are shared, never copied.
    const std::string key = fmt::format("memory\n{}", static_cast<const void*>(doc.data.get()));
    if (auto kept = cache.package(key)) return std::move(*kept);
    auto package = open_opc_package(doc.data);
    if (!package) return std::unexpected(std::move(package.error()));
    cache.keep_package(key, *package);
    return package;
  }
  // The file is opened even when its package is already kept, because the key needs a fresh stamp;
  // on a hit this descriptor goes unused.
  auto file = open_package_file(doc.meta.file.path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto kept = cache.package(file->key)) return std::move(*kept);
  auto zip = ZipArchive::open_fd(std::move(file->fd));
  if (!zip) return std::unexpected(reader_error_generic("ZIP 容器打开失败：" + zip.error()));
  OpcPackage package{std::move(*zip)};
  // If another request kept the same key meanwhile, its package stays in the cache and this one
  // still serves the caller.
  cache.keep_package(file->key, package);
  return package;
}

}  // namespace

SharedBytes OfficeImageCache::get(const std::string& key) const {
  std::lock_guard g(entries_lock_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void OfficeImageCache::insert(const std::string& key, SharedBytes part) {
  std::lock_guard ge(entries_lock_);
  std::lock_guard go(order_lock_);
  std::lock_guard gt(total_lock_);
  // A second insertion of a key would count its size twice in total_ and put the key twice into
  // order_.
  if (entries_.contains(key)) return;
  // The size is taken before the part is moved into the map.
  total_ += part->size();
  entries_.emplace(key, std::move(part));
  order_.push_back(key);
  // A 65th part pushes out the oldest. A part of more than 32 MiB evicts all others and then
  // itself, since its own key is last in order_; the caller still holds its copy of the pointer.
  while ((entries_.size() > kOfficePartEntries || total_ > kOfficePartBytes) && !order_.empty()) {
    if (auto it = entries_.find(order_.front()); it != entries_.end()) {
      // The bound keeps the unsigned total from wrapping below zero.
      total_ -= std::min<std::uint64_t>(total_, it->second->size());
      entries_.erase(it);
    }
    order_.pop_front();
  }
}

std::size_t OfficeImageCache::size() const {
  std::lock_guard g(entries_lock_);
  return entries_.size();
}

std::uint64_t OfficeImageCache::total_bytes() const {
  std::lock_guard g(total_lock_);
  return total_;
}

std::optional<OpcPackage> OfficeImageCache::package(const std::string& key) const {
  std::lock_guard g(packages_lock_);
  // At most kOfficePackages entries are kept, so a plain scan is enough. The match is returned by
  // value, and the caller uses it after the lock is released.
  for (const auto& [k, p] : packages_)
    if (k == key) return p;
  return std::nullopt;
}

// A key already kept keeps its place in the queue, so packages leave in the order they were first
// kept.
void OfficeImageCache::keep_package(const std::string& key, const OpcPackage& package) {
  std::lock_guard g(packages_lock_);
  for (const auto& [k, p] : packages_)
    if (k == key) return;
  packages_.emplace_back(key, package);
  while (packages_.size() > kOfficePackages) packages_.pop_front();
}

ReaderResult<EntryContent> read_office_part(OfficeImageCache& cache, const Document& doc,
                                            const std::string& part_path) {
  std::string key = doc.meta.file.path;
  // A file path cannot contain NUL, so the separator keeps different pairs of source and part from
  // forming the same key.
  key += '\0';
  key += part_path;
  SharedBytes part = cache.get(key);
  if (!part) {
    auto package = document_package(cache, doc);
    if (!package) return std::unexpected(std::move(package.error()));
    auto bytes = read_opc_part(*package, part_path);
    // The cause of the failed read is replaced by one message that names the part.
    if (!bytes)
      return std::unexpected(
          reader_error_generic(fmt::format("文档中没有该图片部件：{}", part_path)));
    part = make_shared_bytes(std::move(*bytes));
    cache.insert(key, part);
  }
  // The bytes are copied out of the shared part, because the response later moves and consumes its
  // own. The MIME type follows from the part's name alone.
  return EntryContent{*part, std::string(epub_media_type(part_path))};
}

}  // namespace kl
