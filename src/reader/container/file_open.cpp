/*
 * Opens files read-only and turns system failures into reader errors. A check opens the file and
 * lets the descriptor close again; the checked open runs that first, then opens anew and hands the
 * descriptor to the caller.
 */
#include "reader/container/file_open.hpp"
#include "base/app_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kl {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    // The old descriptor is closed before the new one is taken. Without the self-test, a self-move
    // would close the descriptor and keep its number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

ReaderResult<UniqueFd> open_for_reading(const FileRef& file) {
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  // Saved at once, because later calls may overwrite errno.
  int err = errno;
  if (err == EACCES || err == EPERM)
    return std::unexpected(permission_denied_error(file.path));
  return std::unexpected(reader_error_generic(std::string("打开失败：") + os_error_words(err)));
}

}  // namespace

ReaderResult<void> check_file_openable(const FileRef& file) {
  struct stat st;
  if (::stat(file.path.c_str(), &st) != 0) return std::unexpected(not_found_error(file.path));
  auto fd = open_for_reading(file);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return {};
}

ReaderResult<UniqueFd> open_file_checked(const FileRef& file) {
  if (auto ok = check_file_openable(file); !ok) return std::unexpected(std::move(ok.error()));
  return open_for_reading(file);
}

}  // namespace kl
