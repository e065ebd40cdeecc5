/*
 * Opens regular files, reads byte ranges from them and reduces a file to a fingerprint that tells
 * one version from another. The path runs from fingerprint_path through open_regular_file to
 * file_version_fingerprint, which notes the identity, hashes the content with Sha256 and then
 * takes the identity again to see whether the file moved under it. Failures travel as ProbeIoError
 * and become an AppError in app_error_from_probe_io, which io_error_with_context wraps with a
 * prefix. The newline finder and the forced-probe switch stand apart and share no state with the
 * reads.
 */
#include "text/file_fingerprint.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crypto_library.hpp"

namespace kl {

ProbeIoError os_io_error(int err) { return ProbeIoError{ProbeIoKind::Os, err, os_error_text(err)}; }

ProbeIoError probe_io_error(ProbeIoKind kind, std::string message) {
  return ProbeIoError{kind, 0, std::move(message)};
}

AppError app_error_from_probe_io(const ProbeIoError& e) {
  // The errno is consulted for kind Os alone; probe_io_error leaves err at 0, which says nothing
  // about the cause.
  AppErrorKind kind = e.kind == ProbeIoKind::Os ? app_error_kind_for_errno(e.err) : AppErrorKind::Io;
  return app_error(kind, e.message);
}

AppError io_error_with_context(std::string_view context, const ProbeIoError& e) {
  AppError r = app_error_from_probe_io(e);
  r.message.insert(0, context);
  return r;
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() {
  int fd = fd_;
  // Clearing the field hands the duty to close over to the caller; the destructor and a later
  // assignment then find -1 and do nothing.
  fd_ = -1;
  return fd;
}

std::expected<FileHandle, ProbeIoError> open_regular_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It changes
  // nothing for regular files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_io_error(errno));
  // Owned from here on, so the early returns below close it. Their error value is built before
  // that close can change errno.
  FileHandle h(fd);
  struct stat st{};
  // The type is checked on the open descriptor, not on the path, so the file that was checked is
  // the file that gets read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(os_io_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_io_error(EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidInput, std::string(kNotRegularFileText)));
  return h;
}

std::expected<void, ProbeIoError> read_exact_at(int fd, std::uint64_t offset, std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver less than asked. If 10,000 of 16,384 bytes arrive, the next turn asks for
    // 6,384 at offset + 10,000.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_io_error(errno));
    }
    // Zero means the end of the file; without this exit the loop would spin forever.
    if (n == 0)
      return std::unexpected(probe_io_error(ProbeIoKind::UnexpectedEof, std::string(kUnexpectedEofText)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, ProbeIoError> read_head_sample(int fd, std::uint64_t size) {
  // `size` caps the buffer, so a size of 0 skips the loop and gives an empty sample.
  std::string buf(static_cast<std::size_t>(std::min(size, kHeadSampleBytes)), '\0');
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_io_error(errno));
    }
    // Unlike in read_exact_at, an early end is no error here; the resize below then cuts off the
    // unread zero bytes.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  buf.resize(done);
  return buf;
}

namespace {

// Seconds and nanoseconds since 1970 as 100-ns steps since 1601.
std::int64_t file_time(const struct timespec& ts) {
  // The seconds in the 134,774 days between the two epochs. One second and 250 ns after 1970
  // becomes 116444736010000002.
  constexpr std::int64_t kEpochDiff = 11644473600LL;
  return (static_cast<std::int64_t>(ts.tv_sec) + kEpochDiff) * 10000000LL + ts.tv_nsec / 100;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kHex[p[i] >> 4];
    s[2 * i + 1] = kHex[p[i] & 15];
  }
  return s;
}

// A running SHA-256 whose failures are latched in ok_: a missing library, a failed start or a
// failed update turns the later steps into no-ops, and finish reports it. Callers therefore check
// finish alone.
class Sha256 {
 public:
  Sha256() : ctx_(crypto_api() ? crypto().EVP_MD_CTX_new() : nullptr) {
    ok_ = ctx_ && crypto().EVP_DigestInit_ex2(ctx_.get(), crypto().EVP_sha256(), nullptr) == 1;
  }
  void update(std::string_view bytes) {
    // Fed in pieces of at most 64 KiB, like the stream it stands for.
    for (std::size_t i = 0; ok_ && i < bytes.size(); i += 65536) {
      auto piece = bytes.substr(i, 65536);
      ok_ = crypto().EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1;
    }
  }
  std::expected<std::string, ProbeIoError> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // ok_ is tested first, so a null context never reaches the library.
    if (!ok_ || crypto().EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1 || len != 32)
      return std::unexpected(probe_io_error(ProbeIoKind::Other, "SHA-256 失败：ffffffff"));
    return hex(digest, len);
  }

 private:
  struct Free {
    // unique_ptr skips its deleter for a null pointer, so crypto() is not called here when no
    // context was made.
    void operator()(EVP_MD_CTX* c) const { crypto().EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = false;
};

}  // namespace

std::expected<FileFingerprint, ProbeIoError> file_identity(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_io_error(errno));
  FileFingerprint f;
  f.last_write_time = file_time(st.st_mtim);
  f.change_time = file_time(st.st_ctim);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.identity = fmt::format("{:x}:{:x}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  return f;
}

std::expected<FileFingerprint, ProbeIoError> file_version_fingerprint(int fd) {
  auto id = file_identity(fd);
  if (!id) return std::unexpected(id.error());
  // The samples are read with pread, so the file position is never moved.
  Sha256 sha;
  const std::uint64_t size = id->size;
  if (size <= kWholeFileHashLimit) {
    std::string all(static_cast<std::size_t>(size), '\0');
    // A file that shrank after file_identity fails here with UnexpectedEof.
    if (auto r = read_exact_at(fd, 0, all); !r) return std::unexpected(r.error());
    sha.update(all);
  } else {
    std::string piece(8 + kFingerprintSampleBytes, '\0');
    for (std::uint64_t i = 0; i < kFingerprintSamples; ++i) {
      // Spreads the samples evenly from the first byte to the last: for 1,000,000 bytes the step
      // is 983,616 / 16 = 61,476 and sample 16 starts at 983,616, ending exactly at the end. The
      // product is taken in 128 bits because it could overflow 64 for huge sizes.
      auto offset = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * (size - kFingerprintSampleBytes) /
                                               (kFingerprintSamples - 1));
      // Offset 61,476 is 0xF024 and is stored as 24 F0 followed by six zero bytes.
      for (int b = 0; b < 8; ++b) piece[b] = static_cast<char>((offset >> (8 * b)) & 0xff);
      if (auto r = read_exact_at(fd, offset, std::span<char>(piece).subspan(8)); !r) return std::unexpected(r.error());
      sha.update(piece);
    }
  }
  auto digest = sha.finish();
  if (!digest) return std::unexpected(digest.error());
  // Must come after the last read: a write during sampling could otherwise yield a hash that mixes
  // two versions.
  auto again = file_identity(fd);
  if (!again) return std::unexpected(again.error());
  if (again->size != id->size || again->last_write_time != id->last_write_time ||
      again->change_time != id->change_time || again->identity != id->identity)
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, std::string(kChangedWhileSamplingText)));
  id->sample_hash = std::move(*digest);
  return id;
}

std::expected<FileFingerprint, ProbeIoError> fingerprint_path(const std::string& path) {
  auto h = open_regular_file(path);
  if (!h) return std::unexpected(h.error());
  return file_version_fingerprint(h->get());
}

std::optional<std::size_t> find_newline(std::string_view buffer, std::size_t from, std::string_view unit,
                                        int width) {
  const std::size_t len = buffer.size();
  if (from >= len) return std::nullopt;
  if (width == 1) {
    const void* hit = std::memchr(buffer.data() + from, unit[0], len - from);
    if (!hit) return std::nullopt;
    // The index counts from the start of the buffer, not from `from`.
    return static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
  }
  // Alignment keeps a match from straddling two units: in 01 0A 00 05 the pair 0A 00 at offset 1
  // belongs to two different UTF-16LE characters and is passed over.
  if (from % 2 != 0) ++from;
  for (std::size_t i = from; i + 2 <= len; i += 2)
    if (buffer[i] == unit[0] && buffer[i + 1] == unit[1]) return i;
  return std::nullopt;
}

bool force_probe_value_enabled(const char* value) {
  if (!value) return false;
  if (std::strcmp(value, "1") == 0) return true;
  static constexpr std::string_view kTrue = "true";
  std::string_view v(value);
  if (v.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // Folding by hand keeps the locale out of it: "TRUE" passes, while "yes" and "true " already
    // fail on length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

bool force_probe_enabled() {
  static const bool enabled = force_probe_value_enabled(std::getenv("SEMMICK_FORCE_PROBE"));
  return enabled;
}

}  // namespace kl
