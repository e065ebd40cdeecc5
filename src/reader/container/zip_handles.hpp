// The zip archives read last, kept open: a reader that fetches many entries of one archive
// (a tree preview, a comic's pages) parses the central directory once instead of once per
// entry. Keyed by path, size and modification time, so a changed archive is opened afresh;
// at most `capacity` archives (and as many descriptors) stay open.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "base/reader_error.hpp"
#include "models/reader_records.hpp"
#include "reader/container/zip_archive.hpp"

namespace kl {

class ZipHandles {
 public:
  explicit ZipHandles(std::size_t capacity = 4) : capacity_(capacity) {}

  // The archive at file.path: the open one when its stamp is unchanged, else opened now
  // (open_file_checked's errors; "压缩包解析失败：{reader text}" when it is no zip).
  ReaderResult<ZipArchive> open(const FileRef& file) const;

 private:
  const std::size_t capacity_;
  mutable std::mutex lock_;
  mutable std::deque<std::pair<std::string, ZipArchive>> open_;  // most recent last
};

}  // namespace kl
