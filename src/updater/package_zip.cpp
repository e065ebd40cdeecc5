/*
 * Reads a zip package through libzip and copies single entries out to a file descriptor. open()
 * hands the archive handle to Impl, which releases it. entry() turns libzip's stat and attribute
 * data into a PackageEntry, which goes back into copy_to() with the same index, because its size
 * bounds the read. Error texts are copied into strings before the libzip object holding them is
 * closed.
 */
#include "updater/package_zip.hpp"
#include "base/app_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "reader/container/zip_library.hpp"

namespace kl {

namespace {

// The text belongs to the zip_error_t, so it is copied before zip_error_fini frees it.
std::string zip_code_text(int code) {
  zip_error_t e;
  libzip().zip_error_init_with_code(&e, code);
  std::string text = libzip().zip_error_strerror(&e);
  libzip().zip_error_fini(&e);
  return text;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
bool write_all(int fd, const char* data, std::size_t n, std::string& error) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = os_error_words(errno);
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// Mode 0100755 and a bare 0755 (type bits zero) both count as regular; a symbolic link, 0120777,
// does not.
bool PackageEntry::regular() const {
  if (!unix_mode) return true;
  std::uint32_t type = *unix_mode & S_IFMT;
  return type == 0 || type == S_IFREG;
}

bool PackageEntry::executable() const {
  return unix_mode && (*unix_mode & 0111) != 0;
}

struct PackageZip::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    if (za) libzip().zip_discard(za);
  }
};

PackageZip::PackageZip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it. A moved-from object has
// no impl_ and must not be queried.
PackageZip::PackageZip(PackageZip&&) noexcept = default;
PackageZip& PackageZip::operator=(PackageZip&&) noexcept = default;
PackageZip::~PackageZip() = default;

std::expected<PackageZip, std::string> PackageZip::open(const std::filesystem::path& path) {
  if (const auto& api = zip_api(); !api) return std::unexpected(api.error());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("打开更新包失败: {}", os_error_words(errno)));
  int err = 0;
  zip_t* za = libzip().zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!za) {
    ::close(fd);  // zip_fdopen keeps the descriptor only on success
    return std::unexpected(fmt::format("更新包不是有效的 zip: {}", zip_code_text(err)));
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return PackageZip(std::move(impl));
}

std::uint64_t PackageZip::count() const {
  zip_int64_t n = libzip().zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<PackageEntry, std::string> PackageZip::entry(std::uint64_t index) const {
  zip_stat_t st;
  libzip().zip_stat_init(&st);
  if (libzip().zip_stat_index(impl_->za, index, 0, &st) != 0)
    return std::unexpected(fmt::format("读取更新包失败: {}", libzip().zip_strerror(impl_->za)));
  PackageEntry e;
  e.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
  e.folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
  // Fields libzip does not mark valid fall back to defaults; with size 0, copy_to() reads at most
  // one byte.
  e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
  e.method_supported = libzip().zip_compression_method_supported(e.method, 0) != 0;
  // Unix writers keep st_mode in the upper 16 bits: 0x81ED0000 >> 16 is 0x81ED, that is 0100755.
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (libzip().zip_file_get_external_attributes(impl_->za, index, 0, &opsys, &attr) == 0 &&
      opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0)
    e.unix_mode = attr >> 16;
  return e;
}

// With size 10 and a buffer of 4, at most 11 bytes are read: two full buffers are written in the
// loop and the remaining 2 or 3 bytes after it.
EntryCopy PackageZip::copy_to(std::uint64_t index, const PackageEntry& entry, int fd,
                              std::size_t buffer) const {
  EntryCopy r;
  zip_file_t* zf = libzip().zip_fopen_index(impl_->za, index, 0);
  if (!zf) {
    r.read_error = libzip().zip_strerror(impl_->za);
    return r;
  }
  // A zero-byte buffer would make the read ask for nothing and look like the end of the entry.
  std::vector<char> buf(std::max<std::size_t>(buffer, 1));
  std::size_t used = 0;
  const std::uint64_t limit = entry.size + 1;  // one byte more shows a lying entry
  std::uint64_t read_total = 0;
  std::string error;
  while (read_total < limit) {
    std::uint64_t want = std::min<std::uint64_t>(buf.size() - used, limit - read_total);
    zip_int64_t n = libzip().zip_fread(zf, buf.data() + used, want);
    if (n < 0) {
      r.read_error = libzip().zip_file_strerror(zf);
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    read_total += static_cast<std::uint64_t>(n);
    if (used == buf.size()) {
      if (!write_all(fd, buf.data(), used, error)) {
        r.write_error = error;
        break;
      }
      r.copied += used;
      used = 0;
    }
  }
  libzip().zip_fclose(zf);
  // After an error the bytes still buffered are dropped, so copied counts only full buffers that
  // were written.
  if (r.read_error || r.write_error) return r;
  if (used > 0) {
    if (!write_all(fd, buf.data(), used, error)) {
      r.flush_error = error;
      return r;
    }
    r.copied += used;
  }
  return r;
}

}  // namespace kl
