/*
 * Turns an errno and a path into the error shown to the reader. A path reported missing gets a
 * second look: it is walked one component at a time through directory descriptors, and components
 * holding the replacement character are matched against raw names on disk.
 */
#include "reader/core/file_errors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "base/app_error.hpp"
#include "base/utf8.hpp"

namespace kl {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kMaxListing = 100000;

// The entry of the open folder `dir` whose lossy UTF-8 form is `shown` and whose own name is
// not UTF-8; empty when there is none.
std::string raw_twin(int dir, std::string_view shown) {
  // closedir closes the descriptor it was given, so a duplicate goes in and the caller keeps
  // `dir`. Both share one read offset, hence the rewind before listing.
  int fd = ::dup(dir);
  if (fd < 0) return {};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return {};
  }
  ::rewinddir(d);
  std::string found;
  std::size_t seen = 0;
  while (const struct dirent* e = ::readdir(d)) {
    if (++seen > kMaxListing) break;
    const std::string_view name = e->d_name;
    if (!is_valid_utf8(name) && utf8_lossy(name) == shown) {
      found = name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool names_non_utf8_file(const std::string& path) {
  if (path.find(kReplacement) == std::string::npos) return false;
  int dir = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool replaced = false;
  bool exists = true;
  std::string_view rest = path;
  while (exists && !rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part.find(kReplacement) != std::string::npos) {
      std::string raw = raw_twin(dir, part);
      if (!raw.empty()) {
        part = std::move(raw);
        replaced = true;
      }
    }
    // The last component is only tested for existence, so it may be a file or a folder. A trailing
    // slash changes nothing, since "x/" also leaves `rest` empty.
    if (rest.empty()) {
      exists = ::faccessat(dir, part.c_str(), F_OK, 0) == 0;
      break;
    }
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    // A failed openat leaves -1 here, which ends the loop and skips the final close; the parent is
    // already closed.
    dir = next;
    exists = dir >= 0;
  }
  if (dir >= 0) ::close(dir);
  // Existing is not enough: a path whose components all matched literally, replacement character
  // included, has an ordinary UTF-8 name.
  return replaced && exists;
}

ReaderError file_stat_error(const std::string& path, int err) {
  if (err == ENOENT || err == ENOTDIR) {
    if (names_non_utf8_file(path))
      return reader_error_generic(fmt::format("文件名不是 UTF-8 编码，暂无法打开：{}", path));
    return not_found_error(path);
  }
  return file_open_error(path, err);
}

ReaderError file_open_error(const std::string& path, int err) {
  if (err == EACCES || err == EPERM)
    return permission_denied_error(path);
  return reader_error_generic(fmt::format("打开失败：{}：{}", os_error_text(err), path));
}

ReaderError empty_file_error(const std::string& path) {
  return reader_error_generic(fmt::format("文件为空：{}", path));
}

}  // namespace kl
