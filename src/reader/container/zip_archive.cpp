#include "reader/container/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <mutex>
#include <utility>

#include "base/utf8.hpp"
#include "reader/container/entry_names.hpp"
#include "reader/container/zip_library.hpp"

namespace kl {

// Where an entry directly read lies, from its central record.
struct DirectRecord {
  std::uint64_t local_offset = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

struct ZipArchive::Shared {
  std::mutex lock;     // libzip reads of one archive are not thread-safe
  zip_t* za = nullptr;  // libzip's view; opened on first need when the directory was read here
  bool libzip_failed = false;
  std::string libzip_error;  // why libzip did not open the archive (after libzip_failed)
  UniqueFd fd;       // a descriptor of an archive on disk of its own, for pread
  SharedBytes data;  // the bytes an in-memory archive reads from
  std::uint64_t size = 0;  // of the archive
  // Set when the central directory was read here (one read, no libzip): `direct` then holds
  // each entry's record, and entry data must end before `data_end` (the directory's start).
  bool direct_index = false;
  std::uint64_t data_end = 0;
  std::vector<DirectRecord> direct;
  std::vector<ZipEntryInfo> entries;
  // The name index, built on the first look-up (a listing never needs it): open addressing
  // over a power-of-two table, each slot the index + 1 of the first entry of a name, or 0.
  std::once_flag names_once;
  std::vector<std::size_t> name_slots;

  ~Shared() {
    if (za) libzip().zip_discard(za);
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
  libzip().zip_error_init_with_code(&e, code);
  (void)sys;
  std::string text = libzip().zip_error_strerror(&e);
  libzip().zip_error_fini(&e);
  return text;
}

std::string error_text(zip_error_t* e) {
  int code = libzip().zip_error_code_zip(e);
  if (code == ZIP_ER_NOZIP || code == ZIP_ER_CRC || code == ZIP_ER_MULTIDISK)
    return error_text(code, 0);
  return libzip().zip_error_strerror(e);
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// libzip's index of the archive into s.entries.
std::expected<void, std::string> index_with_libzip(ZipArchive::Shared& s) {
  zip_t* za = s.za;
  zip_int64_t n = libzip().zip_get_num_entries(za, 0);
  if (n < 0) n = 0;
  s.entries.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(n, 1 << 20)));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    libzip().zip_stat_init(&st);
    if (libzip().zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
      return std::unexpected(error_text(libzip().zip_get_error(za)));
    std::string_view raw = st.name ? st.name : "";
    ZipEntryInfo e;
    if (is_ascii(raw)) {
      e.name = raw;
    } else {
      // libzip's strict reading gives the name unchanged only when the UTF-8 flag is set
      // (else it converts from CP437, which always changes non-ASCII bytes).
      const char* strict = libzip().zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
      bool flagged = strict && raw == strict;
      e.name = decode_zip_entry_name(raw, flagged);
    }
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    s.entries.push_back(std::move(e));
  }
  return {};
}

// ---- The central directory read here ----------------------------------------------------
// libzip parses every record into its own structures and converts each entry's DOS time with
// mktime, which on glibc stats /etc/localtime per call: for an archive of 100,000 entries
// that is most of the opening. Plain archives (one disk, no encryption, no sizes past 4 GiB,
// well-formed records) are read here instead, in one read of the directory; anything this
// reader does not take exactly as libzip would is left to libzip, so both give the same
// entries and the same errors.

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndLen = 22;
constexpr std::size_t kEnd64LocatorLen = 20;
constexpr std::size_t kEnd64Len = 56;
constexpr std::size_t kCentralLen = 46;
constexpr std::size_t kLocalLen = 30;
// A larger central directory is left to libzip (which reads it whole too).
constexpr std::uint64_t kMaxDirectoryBytes = 1ULL << 30;

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// `len` bytes of the archive at `offset`; false when they are not all there.
bool read_at(const ZipArchive::Shared& s, std::uint64_t offset, std::uint8_t* out,
             std::size_t len) {
  if (offset > s.size || len > s.size - offset) return false;
  if (len == 0) return true;  // `out` may be null then (an empty buffer's data())
  if (s.data) {
    std::memcpy(out, s.data->data() + offset, len);
    return true;
  }
  while (len > 0) {
    const ssize_t got = ::pread(s.fd.get(), out, len, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    len -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Where the central directory lies, from the end records; none when anything about them is
// unusual (no single end record, a comment not ending the file, several disks, a zip64
// record not where its locator says, fields that disagree).
struct DirectoryPlace {
  std::uint64_t offset = 0, size = 0, entries = 0;
};
std::optional<DirectoryPlace> find_directory(const ZipArchive::Shared& s) {
  if (s.size < kEndLen) return std::nullopt;
  const std::size_t tail_len =
      static_cast<std::size_t>(std::min<std::uint64_t>(s.size, kEndLen + 0xFFFF));
  const std::uint64_t tail_at = s.size - tail_len;
  std::vector<std::uint8_t> tail(tail_len);
  if (!read_at(s, tail_at, tail.data(), tail_len)) return std::nullopt;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = 0; i + 4 <= tail_len; ++i) {
    if (tail[i] != 'P' || le32(&tail[i]) != kEndSig) continue;
    if (end != std::string_view::npos) return std::nullopt;  // more than one candidate
    end = i;
  }
  if (end == std::string_view::npos || end + kEndLen > tail_len) return std::nullopt;
  const std::uint8_t* e = &tail[end];
  if (end + kEndLen + le16(e + 20) != tail_len) return std::nullopt;
  const std::uint64_t end_at = tail_at + end;
  DirectoryPlace place;
  std::uint64_t directory_end = end_at;
  const bool has_locator = end >= kEnd64LocatorLen && le32(e - kEnd64LocatorLen) == kEnd64LocatorSig;
  if (!has_locator && end < kEnd64LocatorLen && end_at >= kEnd64LocatorLen)
    return std::nullopt;  // a locator could lie before what was read
  if (has_locator) {
    const std::uint8_t* loc = e - kEnd64LocatorLen;
    const std::uint64_t rec_at = le64(loc + 8);
    if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return std::nullopt;
    if (end_at < kEnd64LocatorLen + kEnd64Len || rec_at != end_at - kEnd64LocatorLen - kEnd64Len)
      return std::nullopt;
    std::uint8_t r[kEnd64Len];
    if (!read_at(s, rec_at, r, kEnd64Len) || le32(r) != kEnd64Sig || le64(r + 4) != kEnd64Len - 12)
      return std::nullopt;
    if (le32(r + 16) != 0 || le32(r + 20) != 0 || le64(r + 24) != le64(r + 32))
      return std::nullopt;
    place.entries = le64(r + 32);
    place.size = le64(r + 40);
    place.offset = le64(r + 48);
    // The classic record's fields either say "see zip64" or agree.
    const auto agrees16 = [](std::uint16_t v, std::uint64_t full) { return v == 0xFFFF || v == full; };
    const auto agrees32 = [](std::uint32_t v, std::uint64_t full) {
      return v == 0xFFFFFFFF || v == full;
    };
    if (!agrees16(le16(e + 4), 0) || !agrees16(le16(e + 6), 0) ||
        !agrees16(le16(e + 8), place.entries) || !agrees16(le16(e + 10), place.entries) ||
        !agrees32(le32(e + 12), place.size) || !agrees32(le32(e + 16), place.offset))
      return std::nullopt;
    directory_end = rec_at;
  } else {
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10)) return std::nullopt;
    if (le16(e + 10) == 0xFFFF || le32(e + 12) == 0xFFFFFFFF || le32(e + 16) == 0xFFFFFFFF)
      return std::nullopt;
    place.entries = le16(e + 10);
    place.size = le32(e + 12);
    place.offset = le32(e + 16);
  }
  // The directory ends where the end records begin: no data before or after it unaccounted.
  if (place.offset > directory_end || place.size != directory_end - place.offset ||
      place.size > kMaxDirectoryBytes || place.entries > place.size / kCentralLen)
    return std::nullopt;
  return place;
}

// The central directory read front to back through one buffer, so that only the buffer (not
// the whole directory) is ever held; a record (at most 46 + 3 x 65,535 bytes) always fits.
class DirectoryWindow {
 public:
  DirectoryWindow(const ZipArchive::Shared& s, std::uint64_t offset, std::uint64_t size)
      : s_(s), next_(offset), left_(size) {
    if (!s.data) buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  }
  // The next `len` bytes of the directory; null past its end or when they cannot be read.
  const std::uint8_t* peek(std::size_t len) {
    if (s_.data) return len <= left_ ? s_.data->data() + next_ : nullptr;
    if (end_ - begin_ >= len) return buf_.data() + begin_;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t more =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size() - end_));
    if (more > 0 && !read_at(s_, next_, buf_.data() + end_, more)) return nullptr;
    next_ += more;
    left_ -= more;
    end_ += more;
    return end_ - begin_ >= len ? buf_.data() + begin_ : nullptr;
  }
  void advance(std::size_t len) {
    if (s_.data) {
      next_ += len;
      left_ -= len;
    } else {
      begin_ += len;
    }
  }
  bool at_end() const { return left_ == 0 && begin_ == end_; }

 private:
  const ZipArchive::Shared& s_;
  std::uint64_t next_, left_;  // the directory's bytes not yet read (in memory: not yet passed)
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes read and not yet passed
};

// The central directory read here into s.entries and s.direct; false (and nothing kept) when
// an entry is anything but plain.
bool index_directly(ZipArchive::Shared& s) {
  auto place = find_directory(s);
  if (!place) return false;
  DirectoryWindow dir(s, place->offset, place->size);
  // The count is bounded by the directory's real size (46 bytes a record at least); room is
  // made ahead for at most 2^20 entries, as for libzip's index.
  const std::size_t n = static_cast<std::size_t>(place->entries);
  s.entries.reserve(std::min<std::size_t>(n, 1 << 20));
  s.direct.reserve(std::min<std::size_t>(n, 1 << 20));
  const auto give_up = [&] {
    s.entries.clear();
    s.direct.clear();
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* r = dir.peek(kCentralLen);
    if (!r || le32(r) != kCentralSig) return give_up();
    const std::uint16_t flags = le16(r + 8);
    const std::uint32_t csize = le32(r + 20), usize = le32(r + 24), local = le32(r + 42);
    const std::size_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
    // Encrypted entries, zip64 sizes and other disks are libzip's to read.
    if ((flags & 1) || csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || local == 0xFFFFFFFF ||
        le16(r + 34) != 0)
      return give_up();
    const std::size_t record_len = kCentralLen + name_len + extra_len + comment_len;
    r = dir.peek(record_len);
    if (!r) return give_up();
    const std::string_view raw(reinterpret_cast<const char*>(r + kCentralLen), name_len);
    // libzip turns NUL bytes of names into spaces and refuses flagged names that are not UTF-8.
    const bool flagged = (flags & 0x0800) != 0;
    if (raw.find('\0') != std::string_view::npos) return give_up();
    const bool ascii = is_ascii(raw);
    if (flagged && !ascii && !is_valid_utf8(raw)) return give_up();
    // Extra fields must fit exactly; a Unicode path field (which libzip puts in place of the
    // name) is libzip's to read.
    const std::uint8_t* x = r + kCentralLen + name_len;
    for (std::size_t k = 0; k < extra_len;) {
      if (extra_len - k < 4) return give_up();
      const std::uint16_t id = le16(x + k), len = le16(x + k + 2);
      if (extra_len - k - 4 < len || id == 0x7075) return give_up();
      k += 4 + len;
    }
    ZipEntryInfo e;
    e.name = ascii ? std::string(raw) : decode_zip_entry_name(raw, flagged);
    e.size = usize;
    e.compressed_size = csize;
    s.entries.push_back(std::move(e));
    s.direct.push_back(DirectRecord{local, le32(r + 16), le16(r + 10)});
    dir.advance(record_len);
  }
  if (!dir.at_end()) return give_up();
  s.direct_index = true;
  s.data_end = place->offset;
  return true;
}

// A stored or deflated entry read here: the whole entry, when its local header, data, size
// and checksum all agree with the central record. None otherwise (libzip then reads it and
// gives its own verdict). `e.size` is within the caller's cap.
std::optional<Bytes> read_directly(const ZipArchive::Shared& s, std::size_t index) {
  const DirectRecord& d = s.direct[index];
  const ZipEntryInfo& e = s.entries[index];
  if (d.method != 0 && d.method != 8) return std::nullopt;
  std::uint8_t h[kLocalLen];
  if (!read_at(s, d.local_offset, h, kLocalLen) || le32(h) != kLocalSig) return std::nullopt;
  const std::uint64_t start = d.local_offset + kLocalLen + le16(h + 26) + le16(h + 28);
  if (start > s.data_end || e.compressed_size > s.data_end - start) return std::nullopt;
  Bytes out;
  if (d.method == 0) {
    if (e.compressed_size != e.size) return std::nullopt;
    out.resize(static_cast<std::size_t>(e.size));
    if (!read_at(s, start, out.data(), out.size())) return std::nullopt;
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    constexpr std::size_t kChunk = 65'536;
    // Never more than one byte past the declared size.
    const std::uint64_t limit = e.size + 1;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 256ULL << 20)));
    std::vector<std::uint8_t> in;
    std::uint64_t in_at = start, in_left = e.compressed_size, total = 0;
    bool ended = false;
    for (;;) {
      if (z.avail_in == 0 && in_left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_left, kChunk));
        if (s.data) {
          z.next_in = const_cast<Bytef*>(s.data->data() + in_at);
        } else {
          in.resize(n);
          if (!read_at(s, in_at, in.data(), n)) break;
          z.next_in = in.data();
        }
        z.avail_in = static_cast<uInt>(n);
        in_at += n;
        in_left -= n;
      }
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total));
      if (want == 0) break;
      if (out.size() < total + want) out.resize(total + want);
      z.next_out = out.data() + total;
      z.avail_out = static_cast<uInt>(want);
      const int rc = inflate(&z, Z_NO_FLUSH);
      total += want - z.avail_out;
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (rc != Z_OK) break;  // damaged data, or no input left before the end
    }
    inflateEnd(&z);
    if (!ended || total != e.size) return std::nullopt;
    out.resize(static_cast<std::size_t>(total));
  }
  if (crc32_z(0, out.data(), out.size()) != d.crc) return std::nullopt;
  return out;
}

// libzip's view of an archive whose directory was read here, opened on first need (under
// s.lock); null when libzip refuses it (s.libzip_error says why).
zip_t* libzip_of(ZipArchive::Shared& s) {
  if (s.za || s.libzip_failed) return s.za;
  if (const auto& api = zip_api(); !api) {
    s.libzip_error = api.error();
    s.libzip_failed = true;
    return nullptr;
  }
  zip_t* za = nullptr;
  if (s.data) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    zip_source_t* src = libzip().zip_source_buffer_create(s.data->data(), s.data->size(), 0, &error);
    if (src) {
      za = libzip().zip_open_from_source(src, ZIP_RDONLY, &error);
      if (!za) libzip().zip_source_free(src);
    }
    if (!za) s.libzip_error = error_text(&error);
    libzip().zip_error_fini(&error);
  } else {
    int err = 0;
    UniqueFd copy(::fcntl(s.fd.get(), F_DUPFD_CLOEXEC, 0));
    za = libzip().zip_fdopen(copy.get(), ZIP_RDONLY, &err);
    if (za)
      copy.release();  // libzip closes it with the archive
    else
      s.libzip_error = error_text(err, 0);
  }
  // Both readings must see the same entries, or indexes would not agree.
  if (za && libzip().zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(s.entries.size())) {
    libzip().zip_discard(za);
    za = nullptr;
    s.libzip_error = error_text(ZIP_ER_INCONS, 0);
  }
  s.za = za;
  s.libzip_failed = za == nullptr;
  return za;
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
  zip_error_t* err = libzip().zip_get_error(za);
  const bool unpack = libzip().zip_error_code_zip(err) == ZIP_ER_COMPNOTSUPP;
  return ZipReadError{unpack ? ZipReadFailure::Read : ZipReadFailure::Open, error_text(err), 0};
}

bool method_unsupported(zip_t* za) {
  return libzip().zip_error_code_zip(libzip().zip_get_error(za)) == ZIP_ER_COMPNOTSUPP;
}

// The entry through libarchive, for a method libzip cannot inflate. Called under the lock.
std::expected<LibarchiveZipEntry, ZipReadError> open_other(zip_t* za,
                                                           const ZipArchive::Shared& s,
                                                           std::size_t index) {
  const char* raw = libzip().zip_get_name(za, index, ZIP_FL_ENC_RAW);
  std::span<const std::uint8_t> memory;
  if (s.data) memory = std::span(s.data->data(), s.data->size());
  auto entry = LibarchiveZipEntry::open(s.data ? -1 : s.fd.get(), memory, raw ? raw : "");
  if (!entry) return std::unexpected(ZipReadError{ZipReadFailure::Read, entry.error(), 0});
  return std::move(*entry);
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open_fd(UniqueFd fd) {
  auto s = std::make_shared<Shared>();
  struct stat st;
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  s->size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  s->fd = std::move(fd);
  if (regular && index_directly(*s)) return ZipArchive(std::move(s));
  if (const auto& api = zip_api(); !api) return std::unexpected(api.error());
  int err = 0;
  // libzip reads through a descriptor of its own (and closes it with the archive); the
  // entries it cannot inflate are read through ours.
  UniqueFd copy(::fcntl(s->fd.get(), F_DUPFD_CLOEXEC, 0));
  zip_t* za = libzip().zip_fdopen(copy.get(), ZIP_RDONLY, &err);
  if (!za) return std::unexpected(error_text(err, 0));  // the copy stays ours: closed
  copy.release();
  s->za = za;
  if (auto indexed = index_with_libzip(*s); !indexed) return std::unexpected(indexed.error());
  return ZipArchive(std::move(s));
}

std::expected<ZipArchive, std::string> ZipArchive::open_memory(SharedBytes data) {
  if (!data) data = make_shared_bytes({});
  auto s = std::make_shared<Shared>();
  s->size = data->size();
  s->data = data;
  if (index_directly(*s)) return ZipArchive(std::move(s));
  if (const auto& api = zip_api(); !api) return std::unexpected(api.error());
  zip_error_t error;
  libzip().zip_error_init(&error);
  zip_source_t* src = libzip().zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (!src) {
    std::string text = error_text(&error);
    libzip().zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* za = libzip().zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    std::string text = error_text(&error);
    libzip().zip_error_fini(&error);
    libzip().zip_source_free(src);
    return std::unexpected(text);
  }
  libzip().zip_error_fini(&error);
  s->za = za;
  if (auto indexed = index_with_libzip(*s); !indexed) return std::unexpected(indexed.error());
  return ZipArchive(std::move(s));
}

const std::vector<ZipEntryInfo>& ZipArchive::entries() const {
  return s_->entries;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  Shared& s = *s_;
  std::call_once(s.names_once, [&s] {
    std::size_t slots = 16;
    while (slots < s.entries.size() * 2) slots *= 2;
    s.name_slots.assign(slots, 0);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
      const std::string& n = s.entries[i].name;
      std::size_t k = std::hash<std::string_view>{}(n) & (slots - 1);
      while (s.name_slots[k] != 0 && s.entries[s.name_slots[k] - 1].name != n)
        k = (k + 1) & (slots - 1);
      if (s.name_slots[k] == 0) s.name_slots[k] = i + 1;  // else an earlier entry has the name
    }
  });
  const std::size_t mask = s.name_slots.size() - 1;
  for (std::size_t k = std::hash<std::string_view>{}(name) & mask; s.name_slots[k] != 0;
       k = (k + 1) & mask) {
    if (s.entries[s.name_slots[k] - 1].name == name) return s.name_slots[k] - 1;
  }
  return std::nullopt;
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

  if (s_->direct_index) {
    if (auto bytes = read_directly(*s_, index)) return std::move(*bytes);
  }

  std::lock_guard guard(s_->lock);
  zip_t* za = libzip_of(*s_);
  if (!za) return std::unexpected(ZipReadError{ZipReadFailure::Open, s_->libzip_error, 0});
  zip_file_t* f = libzip().zip_fopen_index(za, index, 0);
  std::optional<LibarchiveZipEntry> other;
  if (!f) {
    if (!method_unsupported(za)) return std::unexpected(open_entry_error(za));
    auto o = open_other(za, *s_, index);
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
      got = libzip().zip_fread(f, out.data() + total, want);
    }
    if (got < 0) {
      std::string text = error_text(libzip().zip_file_get_error(f));
      libzip().zip_fclose(f);
      return std::unexpected(ZipReadError{ZipReadFailure::Read, text, 0});
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  if (f) libzip().zip_fclose(f);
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
  libzip().zip_fclose(static_cast<zip_file_t*>(file_));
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
  const zip_int64_t got = libzip().zip_fread(f, out.data(), want);
  if (got < 0)
    return std::unexpected(
        ZipReadError{ZipReadFailure::Read, error_text(libzip().zip_file_get_error(f)), 0});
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
  zip_t* za = libzip_of(*s_);
  if (!za) return std::unexpected(ZipReadError{ZipReadFailure::Open, s_->libzip_error, 0});
  zip_file_t* f = libzip().zip_fopen_index(za, index, 0);
  std::unique_ptr<LibarchiveZipEntry> other;
  if (!f) {
    if (!method_unsupported(za)) return std::unexpected(open_entry_error(za));
    auto o = open_other(za, *s_, index);
    if (!o) return std::unexpected(o.error());
    other = std::make_unique<LibarchiveZipEntry>(std::move(*o));
  }
  offset = std::min(offset, e.size);
  zip_stat_t st;
  libzip().zip_stat_init(&st);
  const bool stored = libzip().zip_stat_index(za, index, 0, &st) == 0 &&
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
    if (stored && libzip().zip_fseek(f, zip_int64_t(offset), SEEK_SET) == 0) {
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
