#include "reader/container/zip_handles.hpp"

#include "reader/container/archive_source.hpp"
#include "reader/container/file_open.hpp"

namespace kl {

ReaderResult<ZipArchive> ZipHandles::open(const FileRef& file) const {
  const std::string key = archive_stamp_key(file.path);
  const bool stamped = key != file.path;
  if (stamped) {
    std::lock_guard g(lock_);
    for (const auto& [k, zip] : open_)
      if (k == key) return zip;
  }
  auto fd = open_file_checked(file);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto zip = ZipArchive::open_fd(std::move(*fd));
  if (!zip) return std::unexpected(reader_error_generic("压缩包解析失败：" + zip.error()));
  if (stamped) {
    std::lock_guard g(lock_);
    std::erase_if(open_, [&](const auto& e) { return e.first.starts_with(file.path + '\n'); });
    open_.emplace_back(key, *zip);
    while (open_.size() > capacity_) open_.pop_front();
  }
  return std::move(*zip);
}

}  // namespace kl
