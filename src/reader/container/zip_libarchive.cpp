/*
 * Reads one zip entry through libarchive, either with pread callbacks on a borrowed descriptor or
 * straight from the caller's bytes. Opening builds a State, attaches the source and walks the
 * headers until the stored name matches, which leaves the archive positioned on that entry for the
 * reads that follow. The three callbacks share the State's offset, so sequential reads, seeks and
 * skips all move one private cursor. Opening, reading and freeing each run inside a Utf8Locale
 * scope.
 */
#include "reader/container/zip_libarchive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "reader/container/archive_library.hpp"
#include "reader/container/utf8_locale.hpp"

namespace kl {

struct LibarchiveZipEntry::State {
  archive* a = nullptr;
  int fd = -1;
  std::int64_t offset = 0;  // next byte read from fd
  std::int64_t size = 0;    // the file's size
  std::vector<std::uint8_t> buffer;

  // Runs on each early return of open too, so the libarchive handle is freed whichever step
  // failed. The descriptor is not closed here: it stays the caller's.
  ~State() {
    if (!a) return;
    Utf8Locale utf8;
    libarchive().archive_read_free(a);
  }
};

namespace {

la_ssize_t read_cb(archive* a, void* data, const void** out) {
  auto* s = static_cast<LibarchiveZipEntry::State*>(data);
  for (;;) {
    // At the end of the file pread gives 0, which is passed on and tells libarchive that the input
    // has ended.
    const ssize_t got = ::pread(s->fd, s->buffer.data(), s->buffer.size(), s->offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      libarchive().archive_set_error(a, errno, "read failed");
      return -1;
    }
    s->offset += got;
    *out = s->buffer.data();
    return got;
  }
}

la_int64_t seek_cb(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<LibarchiveZipEntry::State*>(data);
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->offset : s->size;
  const std::int64_t to = base + offset;
  if (to < 0) return ARCHIVE_FATAL;
  s->offset = to;
  return to;
}

la_int64_t skip_cb(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<LibarchiveZipEntry::State*>(data);
  // Skipping stops at the end of the file and reports what was really skipped: at offset 900 of
  // 1000, a request for 300 moves to 1000 and returns 100.
  const std::int64_t to = std::min<std::int64_t>(s->offset + request, s->size);
  const std::int64_t skipped = to - s->offset;
  s->offset = to;
  return skipped;
}

std::string error_of(archive* a) {
  const char* msg = libarchive().archive_error_string(a);
  return msg ? msg : "unknown error";
}

}  // namespace

LibarchiveZipEntry::LibarchiveZipEntry(std::unique_ptr<State> s) : s_(std::move(s)) {}
LibarchiveZipEntry::LibarchiveZipEntry(LibarchiveZipEntry&&) noexcept = default;
LibarchiveZipEntry& LibarchiveZipEntry::operator=(LibarchiveZipEntry&&) noexcept = default;
LibarchiveZipEntry::~LibarchiveZipEntry() = default;

std::expected<LibarchiveZipEntry, std::string> LibarchiveZipEntry::open(
    int fd, std::span<const std::uint8_t> memory, std::string_view raw_name) {
  if (const auto& api = libarchive_api(); !api) return std::unexpected(api.error());
  Utf8Locale utf8;
  auto s = std::make_unique<State>();
  s->a = libarchive().archive_read_new();
  if (!s->a) return std::unexpected("out of memory");
  // The seekable reader works from the central directory, as libzip does.
  libarchive().archive_read_support_format_zip_seekable(s->a);
  int r;
  if (fd >= 0) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected("cannot read the archive's size");
    s->fd = fd;
    s->size = st.st_size;
    s->buffer.resize(65'536);
    // The callbacks keep this raw pointer. It stays valid when the entry is moved, because only
    // the unique_ptr changes hands and the State keeps its address.
    libarchive().archive_read_set_callback_data(s->a, s.get());
    libarchive().archive_read_set_read_callback(s->a, read_cb);
    libarchive().archive_read_set_seek_callback(s->a, seek_cb);
    libarchive().archive_read_set_skip_callback(s->a, skip_cb);
    r = libarchive().archive_read_open1(s->a);
  } else {
    r = libarchive().archive_read_open_memory(s->a, memory.data(), memory.size());
  }
  if (r != ARCHIVE_OK) return std::unexpected(error_of(s->a));
  for (;;) {
    archive_entry* e = nullptr;
    r = libarchive().archive_read_next_header(s->a, &e);
    if (r == ARCHIVE_EOF) return std::unexpected("No such entry");
    // A header that comes with ARCHIVE_WARN is still usable; only the codes below it end the
    // search.
    if (r < ARCHIVE_WARN) return std::unexpected(error_of(s->a));
    // Names without the UTF-8 flag come through as stored; flagged ones are converted from
    // UTF-8 to the (UTF-8) scope locale, which leaves them as stored too.
    const char* name = libarchive().archive_entry_pathname(e);
    if (name && raw_name == name) break;
  }
  return LibarchiveZipEntry(std::move(s));
}

std::expected<std::size_t, std::string> LibarchiveZipEntry::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  Utf8Locale utf8;
  const la_ssize_t got = libarchive().archive_read_data(s_->a, out.data(), out.size());
  if (got < 0) return std::unexpected(error_of(s_->a));
  return static_cast<std::size_t>(got);
}

}  // namespace kl
