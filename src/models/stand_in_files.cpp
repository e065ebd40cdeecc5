/*
 * Replaces files whole, reads them whole and makes random identifiers, all on POSIX calls.
 * write_atomic names a temporary file with random_uuid_hex, fills it through write_all and renames
 * it over the target, so whoever opens the target gets the old bytes or the new ones, not a
 * half-written file. Failures come back as values: a std::error_code from write_atomic, a bare
 * errno from read_file_bytes.
 */
#include "models/stand_in_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace kl::stand_in {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// One write may take only part of the bytes, so the view shrinks until it is empty: of 10 bytes
// with 4 taken, the next call gets the last 6. On false, errno still holds the cause for
// last_error.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string random_uuid_hex() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::random_device rd;  // last resort; getrandom does not fail on Linux >= 3.17
      for (auto& x : b) x = static_cast<std::uint8_t>(rd());
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and the variant bits to binary 10: 0xAB in byte 6 becomes 0x4B,
  // 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(32);
  for (auto x : b) fmt::format_to(std::back_inserter(out), "{:02x}", x);
  return out;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  fs::path tmp = dir / fmt::format(".{}.{}.tmp", target.filename().string(), random_uuid_hex());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  // The data is synced before the rename; otherwise a crash could leave the target's name on
  // incomplete content.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    // errno is saved first, since close and unlink may overwrite it.
    auto ec = last_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a failed folder sync cannot undo it
    ::close(dfd);
  }
  return {};
}

}  // namespace kl::stand_in

namespace kl::stand_in {

std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kl::stand_in
