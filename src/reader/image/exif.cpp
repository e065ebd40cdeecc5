// Finding tag 274 needs only the container walk and IFD0's entries, which are short and
// bounded; a general EXIF library would parse every IFD and maker note of hostile files.
#include "reader/image/exif.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "reader/image/codec_libraries.hpp"

namespace kl {
namespace {

constexpr std::uint32_t kOrientationTag = 274;
// Keeps a length declared in a PNG, WebP or HEIF file from forcing a large allocation. JPEG needs
// no such test, as its segment length has 16 bits.
constexpr std::size_t kMaxExifBlock = 1 << 20;  // larger EXIF blocks are not read

// Random access to a file or to bytes in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly n bytes at off, or false.
  virtual bool read_at(std::uint64_t off, void* out, std::size_t n) const = 0;
  // A failed read gives an empty vector, so callers tell it by the size. The memory is taken
  // before the read, which is why n must be bounded by the caller.
  std::vector<std::uint8_t> read_vec(std::uint64_t off, std::size_t n) const {
    std::vector<std::uint8_t> v(n);
    if (!read_at(off, v.data(), n)) v.clear();
    return v;
  }
};

// Only views the bytes, which must outlive it.
class MemorySource final : public Source {
 public:
  explicit MemorySource(ByteView b) : b_(b) {}
  std::uint64_t size() const override { return b_.size(); }
  bool read_at(std::uint64_t off, void* out, std::size_t n) const override {
    // Compares with the space left instead of adding off and n, which could wrap. With 10 bytes,
    // offset 8 and n 3, 3 > 2 refuses the read.
    if (off > b_.size() || n > b_.size() - off) return false;
    std::memcpy(out, b_.data() + off, n);
    return true;
  }

 private:
  ByteView b_;
};

// Borrows the descriptor; the caller keeps it open while this is in use and closes it.
class FileSource final : public Source {
 public:
  explicit FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t off, void* out, std::size_t n) const override {
    if (off > size_ || n > size_ - off) return false;
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      // pread may return less than asked, hence the loop. An error, or the end of a file that has
      // shrunk, makes the whole read fail.
      const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(off));
      if (r <= 0) return false;
      p += r, off += static_cast<std::uint64_t>(r), n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// The caller guarantees two readable bytes. Tag 274 is 12 01 in little-endian order and 01 12 in
// big-endian.
std::uint16_t u16(const std::uint8_t* p, bool le) {
  return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t u32(const std::uint8_t* p, bool le) {
  // Each byte is widened before its shift, since a high byte shifted by 24 would not fit a signed
  // int.
  return le ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
            : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

bool is_tiff_header(const std::uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 0x2A && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 0x2A);
}

// Tag 274 of IFD0 of the TIFF structure starting at `base` of `src`.
std::optional<std::uint32_t> ifd0_orientation(const Source& src, std::uint64_t base) {
  std::uint8_t head[8];
  if (!src.read_at(base, head, 8) || !is_tiff_header(head)) return std::nullopt;
  const bool le = head[0] == 'I';
  // The offset in bytes 4 to 7 counts from the TIFF header, not from the start of the source. The
  // sum is 64-bit, so a large offset fails the next read and does not wrap.
  const std::uint64_t ifd = base + u32(head + 4, le);
  std::uint8_t cnt[2];
  if (!src.read_at(ifd, cnt, 2)) return std::nullopt;
  const std::size_t count = u16(cnt, le);
  // An entry has 12 bytes: tag, type, count and value. The 16-bit count limits this read to 65535
  // * 12 = 786,420 bytes, and all entries must be present.
  const auto entries = src.read_vec(ifd + 2, count * 12);
  if (entries.size() != count * 12) return std::nullopt;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* e = entries.data() + k * 12;
    if (u16(e, le) != kOrientationTag) continue;
    const std::uint16_t type = u16(e + 2, le);
    if (u32(e + 4, le) == 0) return std::nullopt;
    // Values this short sit in the entry itself, starting at byte 8 in either byte order. The
    // number is returned as stored, without a check that it is between 1 and 8.
    switch (type) {
      case 1: return e[8];             // BYTE
      case 3: return u16(e + 8, le);   // SHORT
      case 4: return u32(e + 8, le);   // LONG
      default: return std::nullopt;    // not an unsigned integer
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> from_exif_block(const std::vector<std::uint8_t>& block) {
  // Blocks may carry the "Exif\0\0" prefix of JPEG's APP1.
  std::size_t at = 0;
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) at = 6;
  // Offsets inside count from the TIFF header, so the view starts there. An empty block from a
  // failed read fails the header read, so callers need not test for it.
  MemorySource mem(ByteView(block).subspan(at));
  return ifd0_orientation(mem, 0);
}

std::optional<std::uint32_t> from_jpeg(const Source& src) {
  // Skips the two-byte start marker. The loop bound limits the work on a file with endless fill
  // bytes or tiny segments.
  std::uint64_t pos = 2;
  for (int guard = 0; guard < 1000; ++guard) {
    std::uint8_t m[4];
    if (!src.read_at(pos, m, 4) || m[0] != 0xFF) return std::nullopt;
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m[1] == 0xDA || m[1] == 0xD9) return std::nullopt;  // image data: EXIF comes before
    // These markers stand alone, without a length field, so only their two bytes are skipped.
    if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
      pos += 2;
      continue;
    }
    const std::size_t len = u16(m + 2, false);
    // The length counts its own two bytes, and len - 2 below would wrap for less.
    if (len < 2) return std::nullopt;
    // Two length bytes and the six of the prefix make 8. Other data also uses this marker, so a
    // segment without the prefix is passed over and the search goes on.
    if (m[1] == 0xE1 && len >= 8) {
      auto block = src.read_vec(pos + 4, len - 2);
      if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
        return from_exif_block(block);
      }
    }
    // A segment at 2 with length 16 ends at 20, where the next marker is expected.
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> from_png(const Source& src) {
  std::uint64_t pos = 8;
  for (int guard = 0; guard < 100000; ++guard) {
    std::uint8_t h[8];
    if (!src.read_at(pos, h, 8)) return std::nullopt;
    const std::uint32_t len = u32(h, false);
    if (std::memcmp(h + 4, "eXIf", 4) == 0) {
      if (len > kMaxExifBlock) return std::nullopt;
      return from_exif_block(src.read_vec(pos + 8, len));
    }
    if (std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
    // Length, type and checksum take 12 bytes besides the data: a first chunk at 8 with 13 data
    // bytes puts the next one at 33.
    pos += 12 + std::uint64_t{len};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> from_webp(const Source& src) {
  std::uint64_t pos = 12;
  for (int guard = 0; guard < 100000; ++guard) {
    std::uint8_t h[8];
    if (!src.read_at(pos, h, 8)) return std::nullopt;
    const std::uint32_t len = u32(h + 4, true);
    if (std::memcmp(h, "EXIF", 4) == 0) {
      if (len > kMaxExifBlock) return std::nullopt;
      return from_exif_block(src.read_vec(pos + 8, len));
    }
    // Chunks are padded to an even length, so 5 data bytes advance pos by 8 + 5 + 1 = 14. Unlike
    // PNG, the type comes before the length, which is little-endian.
    pos += 8 + std::uint64_t{len} + (len & 1);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> from_heif(const HeifApi& heif, heif_context* ctx) {
  heif_image_handle* h = nullptr;
  if (heif.heif_context_get_primary_image_handle(ctx, &h).code != heif_error_Ok) return std::nullopt;
  // Owns the handle from here on, so each return below releases it; h stays usable until then.
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(h, heif.heif_image_handle_release);
  heif_item_id id = 0;
  if (heif.heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &id, 1) < 1) return std::nullopt;
  const std::size_t size = heif.heif_image_handle_get_metadata_size(h, id);
  if (size < 4 || size > kMaxExifBlock) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (heif.heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok) return std::nullopt;
  // The block starts with the 32-bit offset of the TIFF header after it.
  const std::uint32_t skip = u32(block.data(), false);
  // Added in 64 bits so that a huge skip cannot wrap. A skip of 6 removes 10 bytes, which also
  // takes away an "Exif" prefix; with 0 the prefix, if present, is left to from_exif_block.
  if (std::uint64_t{skip} + 4 > block.size()) return std::nullopt;
  block.erase(block.begin(), block.begin() + 4 + skip);
  return from_exif_block(block);
}

using HeifCtx = std::unique_ptr<heif_context, void (*)(heif_context*)>;

// Chooses the container by its first bytes. path and mem serve only the HEIF branch, where libheif
// reads the input itself; path is null for bytes in memory.
std::optional<std::uint32_t> from_source(const Source& src, const std::string* path, ByteView mem) {
  std::uint8_t head[12];
  // Twelve bytes reach to the end of the "WEBP" mark; a shorter input has no orientation, whatever
  // its format.
  if (!src.read_at(0, head, 12)) return std::nullopt;
  if (is_tiff_header(head)) return ifd0_orientation(src, 0);
  if (head[0] == 0xFF && head[1] == 0xD8) return from_jpeg(src);
  if (std::memcmp(head, "\x89PNG", 4) == 0) return from_png(src);
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return from_webp(src);
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    const auto& loaded = heif_api();
    // Without the library the picture simply has no known orientation; the load error is not
    // passed on.
    if (!loaded) return std::nullopt;
    const HeifApi& heif = *loaded;
    HeifCtx ctx(heif.heif_context_alloc(), heif.heif_context_free);
    if (!ctx) return std::nullopt;
    heif_error err = path ? heif.heif_context_read_from_file(ctx.get(), path->c_str(), nullptr)
                          : heif.heif_context_read_from_memory_without_copy(ctx.get(), mem.data(), mem.size(), nullptr);
    if (err.code != heif_error_Ok) return std::nullopt;
    return from_heif(heif, ctx.get());
  }
  return std::nullopt;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::uint32_t> exif_orientation_of_file(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  // The end offset serves as the size, and input that cannot seek gives none. Moving the file
  // position does no harm, as FileSource reads with pread.
  const off_t end = ::lseek(f.fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  FileSource src(f.fd, static_cast<std::uint64_t>(end));
  return from_source(src, &path, {});
}

std::optional<std::uint32_t> exif_orientation_of_bytes(ByteView bytes) {
  MemorySource src(bytes);
  return from_source(src, nullptr, bytes);
}

// Searches raw bytes for a TIFF header without knowing the container, so it also works on a file
// cut off after its start. The first header found is the only one tried.
std::optional<std::uint32_t> scan_tiff_orientation(ByteView b) {
  const std::size_t n = b.size();
  if (n < 8) return std::nullopt;  // the loop below runs while j < n - 8
  std::optional<std::size_t> header;
  for (std::size_t j = 0; j < n - 8; ++j) {
    if (!is_tiff_header(b.data() + j)) continue;
    // A header counts only at the very start or right after the Exif prefix, which keeps chance
    // matches in other data out. The j >= 6 test must come first, or the comparison would read
    // before the buffer.
    if (j == 0 || (j >= 6 && std::memcmp(b.data() + j - 6, "Exif\0\0", 6) == 0)) {
      header = j;
      break;
    }
  }
  if (!header) return std::nullopt;
  const std::uint8_t* t = b.data() + *header;
  const std::size_t avail = n - *header;
  const bool le = t[0] == 'I';
  const std::uint64_t o = u32(t + 4, le);
  // Also makes sure that avail - o - 2 below cannot wrap.
  if (o + 2 > avail) return std::nullopt;
  const std::uint64_t c = u16(t + o, le);
  // Looks only at entries that lie whole in the buffer: with 100 bytes available, o at 8 and a
  // count of 10, (100 - 10) / 12 leaves 7.
  const std::uint64_t entries = std::min<std::uint64_t>(c, (avail - o - 2) / 12);
  for (std::uint64_t k = 0; k < entries; ++k) {
    const std::uint64_t e = o + 2 + 12 * k;
    if (e + 2 > avail) continue;
    if (u16(t + e, le) != kOrientationTag) continue;
    if (e + 10 > avail) return std::nullopt;
    // Read as a 16-bit value whatever type the entry names, and accepted only from 1 to 8, unlike
    // in ifd0_orientation.
    const std::uint16_t v = u16(t + e + 8, le);
    if (v >= 1 && v <= 8) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_exif_orientation(const std::string& path) {
  // The scan is a fallback for when the container walk finds no value; a value found there is
  // returned even if it lies outside 1 to 8.
  if (auto v = exif_orientation_of_file(path)) return v;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  std::vector<std::uint8_t> buf(65536);
  // One read is enough because the scan accepts any length; an empty file gives 0 bytes and so no
  // orientation.
  const ssize_t n = ::read(f.fd, buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return scan_tiff_orientation(buf);
}

std::optional<std::uint32_t> jpeg_bytes_orientation(ByteView bytes) {
  // Does not insist on JPEG: any container that from_source recognises gets an answer.
  return exif_orientation_of_bytes(bytes);
}

}  // namespace kl
