/*
 * Buffers sequential writes and reads over plain file descriptors and returns failures as Io
 * errors carrying the system's text. CsvFileWriter gathers small pieces in buf_ and sends them on
 * through flush() and write_all; CsvFileReader serves small reads from its own buffer and refills
 * it once used up. Numbers are stored little-endian, so write_u64 and write_u32 pair with read_u64
 * and read_u32. Written bytes may still sit in the buffer until flush() or close() succeeds.
 */
#include "services/csv_stream/csv_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kl {

AppError csv_io_error(std::string_view text) {
  return app_error(
      AppErrorKind::Io,
      "CSV temporary/source I/O failed (check disk space and permissions): " + std::string(text));
}

AppError csv_io_error(int err) {
  return csv_io_error(os_error_text(err));
}

namespace {

// write may take only part of the bytes, so the loop goes on with the rest until nothing is left
// or a real error comes.
AppResult<void> write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(csv_io_error(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

// The result is dropped here; a caller that must know whether the last buffered bytes were written
// has to call close() itself.
CsvFileWriter::~CsvFileWriter() {
  (void)close();
}

AppResult<void> CsvFileWriter::create(const std::filesystem::path& path) {
  (void)close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return std::unexpected(csv_io_error(errno));
  used_ = 0;
  return {};
}

AppResult<void> CsvFileWriter::write(std::string_view bytes) {
  if (used_ + bytes.size() <= sizeof buf_) {
    std::memcpy(buf_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  // What is buffered goes out first to keep the byte order; a piece as large as the buffer or
  // larger then skips the copy.
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= sizeof buf_) return write_all(fd_, bytes.data(), bytes.size());
  std::memcpy(buf_, bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

AppResult<void> CsvFileWriter::write_u64(std::uint64_t v) {
  char b[8];
  put_u64_le(b, v);
  return write({b, 8});
}

AppResult<void> CsvFileWriter::write_u32(std::uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  return write({b, 4});
}

AppResult<void> CsvFileWriter::flush() {
  if (fd_ < 0) return std::unexpected(csv_io_error(EBADF));
  if (used_ == 0) return {};
  auto r = write_all(fd_, buf_, used_);
  // Cleared after a failure too, so the error is reported by this call only and a later close()
  // does not repeat it.
  used_ = 0;
  return r;
}

AppResult<void> CsvFileWriter::close() {
  if (fd_ < 0) return {};
  auto r = flush();
  // An earlier flush error is kept in preference to the one from closing.
  if (::close(fd_) != 0 && r) r = std::unexpected(csv_io_error(errno));
  // Reset even when closing failed; otherwise the destructor would close the same number again,
  // which may by then belong to another file.
  fd_ = -1;
  return r;
}

CsvFileReader::~CsvFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<void> CsvFileReader::open(const std::filesystem::path& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return std::unexpected(csv_io_error(errno));
  pos_ = len_ = 0;
  buf_start_ = 0;
  buf_known_ = true;
  return {};
}

AppResult<void> CsvFileReader::seek(std::uint64_t offset) {
  // A target inside the buffer, its end included, needs no system call. With buf_start_ 1000 and
  // len_ 500, offset 1500 gives pos_ 500, and the next read refills from 1500, where the
  // descriptor already stands.
  if (buf_known_ && offset >= buf_start_ && offset - buf_start_ <= len_) {
    pos_ = static_cast<std::size_t>(offset - buf_start_);
    return {};
  }
  pos_ = len_ = 0;
  buf_start_ = offset;
  buf_known_ = true;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(csv_io_error(errno));
  return {};
}

AppResult<bool> CsvFileReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(csv_io_error(errno));
    }
    // The old bytes end where this read began, so adding their count keeps buf_start_ the file
    // offset of buf_[0].
    buf_start_ += len_;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

// May return fewer bytes than asked for; 0 for a non-empty span means the end of the file.
AppResult<std::size_t> CsvFileReader::read_some(std::span<char> out) {
  if (out.empty()) return 0;
  if (pos_ == len_) {
    // Large reads bypass the buffer.
    if (out.size() >= sizeof buf_) {
      for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(csv_io_error(errno));
        // Moves past the old buffer and the bytes just read, so that a later seek still compares
        // against the true offset.
        buf_start_ += len_ + static_cast<std::uint64_t>(n);
        pos_ = len_ = 0;
        return static_cast<std::size_t>(n);
      }
    }
    auto f = fill();
    if (!f) return std::unexpected(f.error());
    if (!*f) return 0;
  }
  std::size_t n = std::min(out.size(), len_ - pos_);
  std::memcpy(out.data(), buf_ + pos_, n);
  pos_ += n;
  return n;
}

AppResult<void> CsvFileReader::read_exact(std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = read_some(out.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(csv_io_error("failed to fill whole buffer"));
    got += *n;
  }
  return {};
}

AppResult<std::uint64_t> CsvFileReader::read_u64() {
  char b[8];
  if (auto r = read_exact(b); !r) return std::unexpected(r.error());
  return get_u64_le(b);
}

AppResult<std::uint32_t> CsvFileReader::read_u32() {
  char b[4];
  if (auto r = read_exact(b); !r) return std::unexpected(r.error());
  std::uint32_t v = 0;
  // The highest byte is taken first. Without the cast, a byte of 0xFF could be sign-extended where
  // char is signed and overwrite the bits above it.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

}  // namespace kl
