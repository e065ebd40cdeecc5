/*
 * Reads a 7z archive through libarchive as a forward-only stream. A stream from open owns the
 * libarchive handle; next steps to the following header, and read_data or read_some then consume
 * that entry's data from the same position, so an entry passed by can only be reached by opening
 * again. Failures keep the library's text, which also decides whether they count as password
 * failures, and sevenz_error_to_reader_error turns them into messages for the user.
 */
#include "reader/container/sevenz_archive.hpp"

#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>

#include "reader/container/archive_library.hpp"
#include "reader/container/utf8_locale.hpp"
#include "reader/container/zip_archive.hpp"  // kRatioCheckBytes, kMaxInflateRatio

namespace kl {

// The password kind wins over `unpack`, and its message leaves the library's text out.
ReaderError sevenz_error_to_reader_error(const SevenZipFailure& failure) {
  if (failure.password)
    return reader_error(ReaderErrorKind::EncryptedArchive, kTitleEncryptedArchive,
                        "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后阅读，"
                        "或改用未加密版本。");
  if (failure.unpack) return reader_error_generic("解压失败：" + failure.text);
  return reader_error_generic("压缩包解析失败：" + failure.text);
}

namespace {

// The search is case-sensitive; "assphrase" covers both "Passphrase" and "passphrase".
bool mentions_password(std::string_view text) {
  for (std::string_view word : {"encrypt", "Encrypt", "assphrase", "password"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Frees the handle held so far before taking over the other one. Without the self-assignment test
// the stream would free its own handle and end up empty.
SevenZipStream& SevenZipStream::operator=(SevenZipStream&& o) noexcept {
  if (this != &o) {
    if (a_) {
      Utf8Locale utf8;
      libarchive().archive_read_free(a_);
    }
    a_ = o.a_;
    index_ = o.index_;
    archive_bytes_ = o.archive_bytes_;
    o.a_ = nullptr;
  }
  return *this;
}

SevenZipStream::~SevenZipStream() {
  if (!a_) return;
  Utf8Locale utf8;
  libarchive().archive_read_free(a_);
}

// Reads the handle's latest error, so call it before another library call can replace that text.
// The password test sees the text without the tag.
SevenZipFailure SevenZipStream::failure(std::string_view tag) const {
  const char* msg = a_ ? libarchive().archive_error_string(a_) : nullptr;
  std::string text = msg ? msg : "unknown error";
  SevenZipFailure f{mentions_password(text), {}};
  f.text = tag.empty() ? text : std::string(tag) + "：" + text;
  return f;
}

std::expected<SevenZipStream, SevenZipFailure> SevenZipStream::open(const std::string& path) {
  if (const auto& api = libarchive_api(); !api) return std::unexpected(SevenZipFailure{false, api.error()});
  Utf8Locale utf8;
  archive* a = libarchive().archive_read_new();
  if (!a) return std::unexpected(SevenZipFailure{false, "out of memory"});
  // From here `s` owns the handle, so each later return frees it.
  SevenZipStream s(a);
  libarchive().archive_read_support_format_7zip(a);
  if (libarchive().archive_read_open_filename(a, path.c_str(), 65'536) != ARCHIVE_OK)
    return std::unexpected(s.failure());
  // If stat fails, archive_bytes_ stays 0 and the ratio check counts the archive as one byte,
  // which makes it stricter, not looser.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
    s.archive_bytes_ = static_cast<std::uint64_t>(st.st_size);
  return s;
}

std::expected<std::optional<SevenZipEntry>, SevenZipFailure> SevenZipStream::next() {
  Utf8Locale utf8;
  archive_entry* e = nullptr;
  int r = libarchive().archive_read_next_header(a_, &e);
  if (r == ARCHIVE_EOF) return std::optional<SevenZipEntry>{};
  // Error codes are negative and fall with severity, so a warning still yields an entry while
  // ARCHIVE_FAILED and ARCHIVE_FATAL end the pass.
  if (r < ARCHIVE_WARN) return std::unexpected(failure());
  SevenZipEntry out;
  const char* name = libarchive().archive_entry_pathname_utf8(e);
  if (!name) name = libarchive().archive_entry_pathname(e);
  out.name = name ? name : "";
  out.is_folder = libarchive().archive_entry_filetype(e) == AE_IFDIR;
  // An unset or negative size becomes 0, which also clears has_data, so read_data returns nothing
  // for such an entry.
  out.size = libarchive().archive_entry_size_is_set(e)
                 ? static_cast<std::uint64_t>(std::max<la_int64_t>(libarchive().archive_entry_size(e), 0))
                 : 0;
  out.has_data = !out.is_folder && out.size > 0;
  out.index = index_++;
  // Only entries with data are tested, so folders and empty files are still listed.
  if (out.has_data && (libarchive().archive_entry_is_data_encrypted(e) || libarchive().archive_entry_is_encrypted(e)))
    return std::unexpected(SevenZipFailure{true, "encrypted entry"});
  return out;
}

std::expected<Bytes, SevenZipFailure> SevenZipStream::read_data(const SevenZipEntry& entry,
                                                                std::uint64_t max_bytes,
                                                                std::string_view tag) {
  if (!entry.has_data) return Bytes{};
  if (entry.size > max_bytes)
    return std::unexpected(SevenZipFailure{false, std::string(tag) + "：entry too large"});
  if (auto bomb = inflate_ratio_failure(entry)) return std::unexpected(std::move(*bomb));
  Utf8Locale utf8;
  // One byte past the declared size is allowed for, to expose excess data: a declared 100 reads up
  // to 101 and then fails, while an entry that ends at 60 is returned as 60 bytes.
  const std::uint64_t limit = entry.size + 1;
  constexpr std::size_t kChunk = 65'536;
  Bytes out;
  // The declared size is not trusted for the allocation; the buffer starts at one chunk at most
  // and grows as data arrives.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, kChunk)));
  std::uint64_t total = 0;
  while (total < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total));
    out.resize(total + want);
    la_ssize_t got = libarchive().archive_read_data(a_, out.data() + total, want);
    if (got < 0) return std::unexpected(failure(tag));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  out.resize(total);
  if (total > entry.size)
    return std::unexpected(
        SevenZipFailure{false, std::string(tag) + "：entry holds more data than declared"});
  return out;
}

// Division is whole-number: with a 1,000-byte archive, an entry of 1,000 × kMaxInflateRatio + 999
// bytes still passes and one byte more is refused, provided it exceeds kRatioCheckBytes.
std::optional<SevenZipFailure> SevenZipStream::inflate_ratio_failure(
    const SevenZipEntry& entry) const {
  // The 7z reader gives no packed size per entry (a solid block packs several); the whole
  // archive is an upper bound of it, so the ratio to it is never more than the entry's own.
  if (entry.size <= kRatioCheckBytes ||
      entry.size / std::max<std::uint64_t>(archive_bytes_, 1) <= kMaxInflateRatio)
    return std::nullopt;
  return SevenZipFailure{false,
                         "entry inflates more than " + std::to_string(kMaxInflateRatio) +
                             " times its compressed size (zip bomb)",
                         true};
}

// Checks neither size nor ratio; the caller has to call inflate_ratio_failure and limit the total
// itself. An empty buffer also returns 0, just as the end of the data does.
std::expected<std::size_t, SevenZipFailure> SevenZipStream::read_some(std::span<std::uint8_t> out,
                                                                      std::string_view tag) {
  if (out.empty()) return 0;
  Utf8Locale utf8;
  const la_ssize_t got = libarchive().archive_read_data(a_, out.data(), out.size());
  if (got < 0) return std::unexpected(failure(tag));
  return static_cast<std::size_t>(got);
}

}  // namespace kl
