#include "reader/container/zip_archive.hpp"

#include <fcntl.h>
#include <zip.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "reader/container/entry_names.hpp"

namespace kl {

struct ZipArchive::Shared {
  std::mutex lock;  // libzip reads of one archive are not thread-safe
  zip_t* za = nullptr;
  UniqueFd fd;       // a descriptor of an archive on disk of its own, for libarchive's reads
  SharedBytes data;  // the bytes an in-memory archive reads from
  std::vector<ZipEntryInfo> entries;
  std::unordered_map<std::string, std::size_t> by_name;  // first entry of each name

  ~Shared() {
    if (za) zip_discard(za);
  }
};

namespace {

// libzip's texts, with the wording the callers' messages document for the common cases.
std::string error_text(int code, int sys) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return "Could not find EOCD";
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_MULTIDISK:
      return "Multi-disk ZIP files are not supported";
    default:
      break;
  }
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  (void)sys;
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::string error_text(zip_error_t* e) {
  int code = zip_error_code_zip(e);
  if (code == ZIP_ER_NOZIP || code == ZIP_ER_CRC || code == ZIP_ER_MULTIDISK)
    return error_text(code, 0);
  return zip_error_strerror(e);
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::expected<ZipArchive, std::string> index_archive(zip_t* za, SharedBytes data) {
  auto s = std::make_shared<ZipArchive::Shared>();
  s->za = za;
  s->data = std::move(data);
  zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) n = 0;
  s->entries.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(n, 1 << 20)));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
      return std::unexpected(error_text(zip_get_error(za)));
    std::string_view raw = st.name ? st.name : "";
    ZipEntryInfo e;
    if (is_ascii(raw)) {
      e.name = raw;
    } else {
      // libzip's strict reading gives the name unchanged only when the UTF-8 flag is set
      // (else it converts from CP437, which always changes non-ASCII bytes).
      const char* strict = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
      bool flagged = strict && raw == strict;
      e.name = decode_zip_entry_name(raw, flagged);
    }
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    s->by_name.try_emplace(e.name, s->entries.size());
    s->entries.push_back(std::move(e));
  }
  return ZipArchive(std::move(s));
}

// An entry whose declared size is too many times its compressed size (a zip bomb).
std::optional<ZipReadError> inflate_ratio_error(const ZipEntryInfo& e) {
  if (e.size <= kRatioCheckBytes ||
      e.size / std::max<std::uint64_t>(e.compressed_size, 1) <= kMaxInflateRatio)
    return std::nullopt;
  return ZipReadError{ZipReadFailure::Read,
                      "entry inflates more than " + std::to_string(kMaxInflateRatio) +
                          " times its compressed size (zip bomb)",
                      e.size};
}

// Why an entry did not open. A method this reader cannot inflate is a failure to unpack,
// not to find the entry.
ZipReadError open_entry_error(zip_t* za) {
  zip_error_t* err = zip_get_error(za);
  const bool unpack = zip_error_code_zip(err) == ZIP_ER_COMPNOTSUPP;
  return ZipReadError{unpack ? ZipReadFailure::Read : ZipReadFailure::Open, error_text(err), 0};
}

bool method_unsupported(zip_t* za) {
  return zip_error_code_zip(zip_get_error(za)) == ZIP_ER_COMPNOTSUPP;
}

// The entry through libarchive, for a method libzip cannot inflate. Called under the lock.
std::expected<LibarchiveZipEntry, ZipReadError> open_other(const ZipArchive::Shared& s,
                                                           std::size_t index) {
  const char* raw = zip_get_name(s.za, index, ZIP_FL_ENC_RAW);
  std::span<const std::uint8_t> memory;
  if (s.data) memory = std::span(s.data->data(), s.data->size());
  auto entry = LibarchiveZipEntry::open(s.data ? -1 : s.fd.get(), memory, raw ? raw : "");
  if (!entry) return std::unexpected(ZipReadError{ZipReadFailure::Read, entry.error(), 0});
  return std::move(*entry);
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open_fd(UniqueFd fd) {
  int err = 0;
  // libzip takes the descriptor over (it reads through a copy and closes this one); the
  // entries it cannot inflate are read through a descriptor of our own.
  UniqueFd own(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  zip_t* za = zip_fdopen(fd.get(), ZIP_RDONLY, &err);
  if (!za) return std::unexpected(error_text(err, 0));  // the descriptor stays ours: closed
  fd.release();                                         // libzip closes it with the archive
  auto archive = index_archive(za, nullptr);
  if (archive) archive->s_->fd = std::move(own);
  return archive;
}

std::expected<ZipArchive, std::string> ZipArchive::open_memory(SharedBytes data) {
  if (!data) data = make_shared_bytes({});
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (!src) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  return index_archive(za, std::move(data));
}

const std::vector<ZipEntryInfo>& ZipArchive::entries() const {
  return s_->entries;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  auto it = s_->by_name.find(std::string(name));
  if (it == s_->by_name.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> ZipArchive::find_ascii_ci(std::string_view name) const {
  for (std::size_t i = 0; i < s_->entries.size(); ++i) {
    const std::string& n = s_->entries[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k) same = lower(n[k]) == lower(name[k]);
    if (same) return i;
  }
  return std::nullopt;
}

std::expected<Bytes, ZipReadError> ZipArchive::read(std::size_t index, std::uint64_t max_bytes,
                                                    bool check_ratio) const {
  if (index >= s_->entries.size())
    return std::unexpected(ZipReadError{ZipReadFailure::Open, "No such entry", 0});
  const ZipEntryInfo& e = s_->entries[index];
  if (e.size > max_bytes)
    return std::unexpected(ZipReadError{ZipReadFailure::TooLarge, "entry too large", e.size});
  if (check_ratio) {
    if (auto bomb = inflate_ratio_error(e)) return std::unexpected(*bomb);
  }

  std::lock_guard guard(s_->lock);
  zip_file_t* f = zip_fopen_index(s_->za, index, 0);
  std::optional<LibarchiveZipEntry> other;
  if (!f) {
    if (!method_unsupported(s_->za)) return std::unexpected(open_entry_error(s_->za));
    auto o = open_other(*s_, index);
    if (!o) return std::unexpected(o.error());
    other.emplace(std::move(*o));
  }
  // Never more than the declared size plus one byte, never more than the cap plus one byte.
  const std::uint64_t limit = std::min(e.size, max_bytes) + 1;
  constexpr std::size_t kChunk = 65'536;
  // Room for the whole entry at once (up to 256 MiB), so a large part is not copied as the
  // buffer grows; a declared size that lies only costs address space never touched.
  constexpr std::uint64_t kMaxReserve = 256ULL << 20;
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMaxReserve)));
  std::uint64_t total = 0;
  for (;;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total));
    if (want == 0) break;
    if (out.size() < total + want) out.resize(total + want);
    zip_int64_t got;
    if (other) {
      auto n = other->read(std::span(out.data() + total, want));
      if (!n) return std::unexpected(ZipReadError{ZipReadFailure::Read, n.error(), 0});
      got = static_cast<zip_int64_t>(*n);
    } else {
      got = zip_fread(f, out.data() + total, want);
    }
    if (got < 0) {
      std::string text = error_text(zip_file_get_error(f));
      zip_fclose(f);
      return std::unexpected(ZipReadError{ZipReadFailure::Read, text, 0});
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  if (f) zip_fclose(f);
  out.resize(total);
  if (total > max_bytes)
    return std::unexpected(ZipReadError{ZipReadFailure::TooLarge, "entry too large", total});
  if (total > e.size)
    return std::unexpected(
        ZipReadError{ZipReadFailure::Read, "entry holds more data than its declared size", 0});
  return out;
}

ZipArchive::Reader::Reader(Reader&& o) noexcept
    : s_(std::move(o.s_)),
      file_(std::exchange(o.file_, nullptr)),
      other_(std::move(o.other_)),
      remaining_(o.remaining_) {}

ZipArchive::Reader::~Reader() {
  if (!file_) return;
  std::lock_guard guard(s_->lock);
  zip_fclose(static_cast<zip_file_t*>(file_));
}

std::expected<std::size_t, ZipReadError> ZipArchive::Reader::read(std::span<std::uint8_t> out) {
  // Never past the declared size: an entry that inflates to more is cut there.
  const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size(), remaining_));
  if (want == 0) return 0;
  if (other_) {
    auto got = other_->read(out.first(want));
    if (!got) return std::unexpected(ZipReadError{ZipReadFailure::Read, got.error(), 0});
    remaining_ -= *got;
    return *got;
  }
  std::lock_guard guard(s_->lock);
  auto* f = static_cast<zip_file_t*>(file_);
  const zip_int64_t got = zip_fread(f, out.data(), want);
  if (got < 0)
    return std::unexpected(
        ZipReadError{ZipReadFailure::Read, error_text(zip_file_get_error(f)), 0});
  remaining_ -= std::uint64_t(got);
  return std::size_t(got);
}

std::expected<ZipArchive::Reader, ZipReadError> ZipArchive::open_reader(
    std::size_t index, std::uint64_t offset) const {
  if (index >= s_->entries.size())
    return std::unexpected(ZipReadError{ZipReadFailure::Open, "No such entry", 0});
  const ZipEntryInfo& e = s_->entries[index];
  if (auto bomb = inflate_ratio_error(e)) return std::unexpected(*bomb);
  std::unique_lock guard(s_->lock);
  zip_file_t* f = zip_fopen_index(s_->za, index, 0);
  std::unique_ptr<LibarchiveZipEntry> other;
  if (!f) {
    if (!method_unsupported(s_->za)) return std::unexpected(open_entry_error(s_->za));
    auto o = open_other(*s_, index);
    if (!o) return std::unexpected(o.error());
    other = std::make_unique<LibarchiveZipEntry>(std::move(*o));
  }
  offset = std::min(offset, e.size);
  zip_stat_t st;
  zip_stat_init(&st);
  const bool stored = zip_stat_index(s_->za, index, 0, &st) == 0 &&
                      (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
                      !e.encrypted;
  guard.unlock();
  Reader reader(s_, f, e.size);
  reader.other_ = std::move(other);
  if (offset == 0) return reader;
  if (f) {
    // A stored entry is sought; compressed data (which this libzip cannot seek in, and a
    // failed seek would leave the file unreadable) is inflated and passed over.
    std::lock_guard again(s_->lock);
    if (stored && zip_fseek(f, zip_int64_t(offset), SEEK_SET) == 0) {
      reader.remaining_ = e.size - offset;
      return reader;
    }
  }
  std::vector<std::uint8_t> skip(65'536);
  std::uint64_t left = offset;
  while (left > 0) {
    auto got = reader.read(
        std::span(skip.data(), std::size_t(std::min<std::uint64_t>(left, skip.size()))));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    left -= *got;
  }
  return reader;
}

}  // namespace kl
