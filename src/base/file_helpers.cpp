#include "base/file_helpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/app_error.hpp"
#include "base/crypto_library.hpp"
#include "base/ids.hpp"
#include "base/path_text.hpp"

namespace kl {

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the descriptor is gone either way.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. Some file systems refuse fsync on a folder; the new content
// is already in place then, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string openssl_status_text() {
  if (!crypto_api()) return crypto_api().error();
  unsigned long code = crypto().ERR_get_error();
  crypto().ERR_clear_error();
  return fmt::format("OpenSSL 返回错误码 0x{:08X}", static_cast<std::uint32_t>(code));
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view id) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = target.filename().string();
  if (name.empty()) name = "untitled";
  return folder / fmt::format(".{}.{}.smtmp", name, id);
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  return write_atomic(target, bytes, AtomicWriteOptions{});
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  const AtomicWriteOptions& options) {
  return write_atomic_pieces(
      target, [bytes](const AtomicPieceWrite& write) { return write(bytes); }, options);
}

std::expected<void, std::error_code> write_atomic_pieces(
    const std::filesystem::path& target, const std::function<bool(const AtomicPieceWrite&)>& produce,
    const AtomicWriteOptions& options) {
  const std::filesystem::path temp = atomic_temp_path(target, format_hex_id());
  const std::filesystem::path folder = temp.parent_path();

  // O_EXCL: the name is new, so the file is ours alone; the lock held until the rename tells
  // the start-up clean-up of another process that this temporary is still being written.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  // The lock lives on a second descriptor, so the writing one can be closed (and its result
  // checked) before the rename while the temporary stays marked as in use.
  Fd lock(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.get() >= 0) ::flock(lock.get(), LOCK_EX | LOCK_NB);
  auto fail = [&](std::error_code err) -> std::expected<void, std::error_code> {
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  if (options.mode && ::fchmod(fd.get(), static_cast<mode_t>(*options.mode & 07777)) != 0)
    return fail(last_error());
  std::error_code write_error;
  const AtomicPieceWrite write = [&](std::string_view piece) {
    if (write_error) return false;
    if (auto w = write_all(fd.get(), piece); !w) write_error = w.error();
    return !write_error;
  };
  bool produced = false;
  try {
    produced = produce(write);
  } catch (...) {
    fail(std::make_error_code(std::errc::operation_canceled));
    throw;
  }
  if (write_error) return fail(write_error);
  if (!produced) return fail(std::make_error_code(std::errc::operation_canceled));
  if (::fsync(fd.get()) != 0) return fail(last_error());
  // A failed close can carry a deferred write error (network file systems): the data may not
  // have reached the file, so it must not replace the target.
  if (fd.close() != 0) return fail(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());
  sync_folder(folder);
  return {};
}

bool is_atomic_temp_name(std::string_view name) {
  // ".<name>.<32 hex digits>.smtmp" with a non-empty <name>.
  constexpr std::string_view kSuffix = ".smtmp";
  constexpr std::size_t kHexDigits = 32;
  if (name.size() < 1 + 1 + 1 + kHexDigits + kSuffix.size() || name.front() != '.' ||
      !name.ends_with(kSuffix))
    return false;
  const std::string_view id = name.substr(name.size() - kSuffix.size() - kHexDigits, kHexDigits);
  if (name[name.size() - kSuffix.size() - kHexDigits - 1] != '.') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

std::size_t remove_stale_temps(const std::filesystem::path& folder, std::string_view name_prefix,
                               std::chrono::system_clock::time_point older_than) {
  const auto limit_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(older_than.time_since_epoch()).count();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return 0;
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_atomic_temp_name(name)) continue;
    // With a prefix: exactly the prefix, the 32 digits and ".smtmp".
    if (!name_prefix.empty() && (!name.starts_with(name_prefix) || name.size() != name_prefix.size() + 32 + 6))
      continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const long long mtime_ns =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (!S_ISREG(st.st_mode) || st.st_uid != me || mtime_ns >= limit_ns) continue;
    // A writer holds the lock from creation to rename: a temporary that is locked is in use.
    Fd fd(::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat again {};
    // Still the file that was checked (not replaced in between).
    if (::fstat(fd.get(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)
      continue;
    if (::unlinkat(dir, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace

std::size_t remove_stale_atomic_temps(const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point older_than) {
  return remove_stale_temps(folder, "", older_than);
}

std::size_t remove_stale_atomic_temps_of(const std::filesystem::path& target,
                                         std::chrono::system_clock::time_point older_than) {
  const std::filesystem::path temp = atomic_temp_path(target, std::string(32, '0'));
  const std::string name = temp.filename().string();
  // ".<name>." followed by the 32 digits and ".smtmp": everything up to the digits.
  return remove_stale_temps(temp.parent_path(), std::string_view(name).substr(0, name.size() - 32 - 6), older_than);
}

LongPath to_long_path_windows(std::string_view path) {
  if (path.size() < 240 || path.starts_with(R"(\\?\)")) return {std::string(path), false};
  if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\')
    return {std::string(R"(\\?\UNC\)").append(path.substr(2)), true};
  return {std::string(R"(\\?\)").append(path), true};
}

LongPath to_long_path(std::string_view path) {
  // A name that is not UTF-8 comes from the pages in its escaped form (path_text.hpp).
  std::string bytes = path_from_text(path);
  const bool changed = bytes != path;
  return {std::move(bytes), changed};
}

std::optional<std::uint64_t> filetime_to_unix_ms(std::uint32_t low, std::uint32_t high) {
  constexpr std::int64_t kUnixEpoch = 116444736000000000;
  const auto t = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  if (t < kUnixEpoch) return std::nullopt;
  const auto d = static_cast<std::uint64_t>(t - kUnixEpoch);
  return (d / 10000000) * 1000 + (d % 10000000) / 10000;
}

std::optional<std::uint64_t> timespec_to_unix_ms(const struct timespec& ts) {
  if (ts.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

Sha256Stream::Sha256Stream() : ctx_(crypto_api() ? crypto().EVP_MD_CTX_new() : nullptr) { reset(); }

Sha256Stream::~Sha256Stream() {
  if (ctx_) crypto().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

bool Sha256Stream::reset() {
  ok_ = ctx_ && crypto().EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), crypto().EVP_sha256(), nullptr) == 1;
  return ok_;
}

bool Sha256Stream::update(const void* data, std::size_t size) {
  if (ok_ && size > 0) ok_ = crypto().EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) == 1;
  return ok_;
}

std::expected<std::string, std::string> Sha256Stream::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool done = ok_ && crypto().EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len) == 1 && len == 32;
  ok_ = false;
  if (!done) return std::unexpected("计算哈希失败：" + openssl_status_text());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

constexpr std::string_view kNotRegularFileText = "无法读取文件：这不是普通文件（管道、套接字或设备）";

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a pipe without a writer would wait for one; such a path is refused
  // below instead. Reads of a regular file ignore the flag.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected("无法读取文件：" + os_error_text(errno));
  // open() accepts a folder, but a folder has no content to hash: refuse it at the opening step,
  // like any other path that is not a readable file. A pipe, socket or device may never end.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("无法读取文件：" + os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("无法读取文件：" + os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFileText));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256Stream hash;
  if (!hash.update(nullptr, 0)) return std::unexpected("创建哈希对象失败：" + openssl_status_text());
  std::vector<unsigned char> buf(65536, 0);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("读取文件失败：" + os_error_text(errno));
    }
    if (n == 0) break;
    if (!hash.update(buf.data(), static_cast<std::size_t>(n)))
      return std::unexpected("计算哈希失败：" + openssl_status_text());
  }
  return hash.finish();
}

std::filesystem::path session_manifest_path(const std::filesystem::path& data_dir) {
  return data_dir / "kestrolane-tmp-files" / "session.json";
}

}  // namespace kl
