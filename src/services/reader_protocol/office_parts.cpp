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
      return std::strerror(err);
  }
}

ReaderError read_failure(const std::string& path, int err) {
  if (err == EACCES || err == EPERM)
    return permission_denied_error(path);
  return reader_error_generic(fmt::format("读取失败：{}", io_kind_text(err)));
}

ReaderResult<Bytes> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(read_failure(path, errno));
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(std::size_t(st.st_size));
  std::uint8_t buf[65'536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(read_failure(path, err));
    }
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  ::close(fd);
  return out;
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
  if (entries_.contains(key)) return;
  total_ += part->size();
  entries_.emplace(key, std::move(part));
  order_.push_back(key);
  while ((entries_.size() > kOfficePartEntries || total_ > kOfficePartBytes) && !order_.empty()) {
    if (auto it = entries_.find(order_.front()); it != entries_.end()) {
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

ReaderResult<EntryContent> read_office_part(OfficeImageCache& cache, const Document& doc,
                                            const std::string& part_path) {
  std::string key = doc.meta.file.path;
  key += '\0';
  key += part_path;
  SharedBytes part = cache.get(key);
  if (!part) {
    Bytes file_bytes;
    std::span<const std::uint8_t> package_bytes;
    if (doc.data) {
      package_bytes = *doc.data;
    } else {
      auto read = read_whole_file(doc.meta.file.path);
      if (!read) return std::unexpected(std::move(read.error()));
      file_bytes = std::move(*read);
      package_bytes = file_bytes;
    }
    auto package = open_opc_package(package_bytes);
    if (!package) return std::unexpected(std::move(package.error()));
    auto bytes = read_opc_part(*package, part_path);
    if (!bytes)
      return std::unexpected(
          reader_error_generic(fmt::format("文档中没有该图片部件：{}", part_path)));
    part = make_shared_bytes(std::move(*bytes));
    cache.insert(key, part);
  }
  return EntryContent{*part, std::string(epub_media_type(part_path))};
}

}  // namespace kl
