/*
 * Loads a document source into memory and turns system errors into the reader's errors. Bytes
 * already in memory are copied; otherwise the file is opened and read to its end, and the errno of
 * a failed step travels in a std::error_code until read_doc_bytes picks the matching error.
 * read_source_bytes adds a metadata check in front of the same path.
 */
#include "reader/image/source_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace kl {

std::string_view io_error_category_text(std::error_code ec) {
  // Only the number is compared, so ec must carry an errno value.
  switch (ec.value()) {
    case ENOENT:
    case ENOTDIR: return "文件不存在";
    case EACCES:
    case EPERM: return "权限不足";
    case EISDIR: return "目标是文件夹";
    case ENOMEM: return "内存不足";
    case EFBIG:
    case EOVERFLOW: return "文件过大";
    case EINTR:
    case EAGAIN: return "读取被中断";
    default: return "输入输出错误";
  }
}

ReaderError read_failure_error(std::error_code ec) {
  return reader_error_generic(fmt::format("读取失败：{}", io_error_category_text(ec)));
}

namespace {

std::expected<Bytes, std::error_code> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Opening a folder read-only succeeds, so it is refused here by name.
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  Bytes out;
  // The size is only a hint for the allocation; the loop reads until end of file, whatever fstat
  // reported.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

ReaderResult<Bytes> read_doc_bytes(const DocSource& src) {
  if (src.data) return *src.data;
  auto bytes = read_whole_file(src.file.path);
  if (bytes) return std::move(*bytes);
  if (bytes.error().value() == EACCES || bytes.error().value() == EPERM) {
    return std::unexpected(permission_denied_error(src.file.path));
  }
  return std::unexpected(read_failure_error(bytes.error()));
}

ReaderResult<Bytes> read_source_bytes(const DocSource& src) {
  if (!src.data) {
    struct stat st{};
    // Any stat failure counts as not found, even one caused by permissions on a parent folder.
    if (::stat(src.file.path.c_str(), &st) != 0) {
      return std::unexpected(not_found_error(src.file.path));
    }
  }
  return read_doc_bytes(src);
}


}  // namespace kl
