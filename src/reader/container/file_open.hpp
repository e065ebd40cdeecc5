// The guarded opening of a container file on disk, with the reader's errors: a missing file,
// a file the system refuses to open for reading (permission denied: permission_denied_error), any other
// open failure.
#pragma once

#include <string>

#include "base/reader_error.hpp"
#include "models/reader_records.hpp"

namespace kl {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The file at file.path exists and can be opened for reading; nothing stays open.
// "文件不存在：{path}" / "没有读取权限" "没有权限读取该文件：{path}" / "打开失败：{error}".
ReaderResult<void> check_file_openable(const FileRef& file);

// check_file_openable, then the file opened for reading (same errors for that second open).
ReaderResult<UniqueFd> open_file_checked(const FileRef& file);

}  // namespace kl
