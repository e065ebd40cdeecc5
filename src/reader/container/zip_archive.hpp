// A zip archive read with random access: the central directory is indexed once at opening
// (names decoded to UTF-8), and any entry can then be read whole. Opened over a file
// descriptor (the file is read where it lies, never loaded whole) or over shared bytes.
//
// Plain archives (one disk, no encryption, well-formed records) have their directory read in
// one piece here and their stored or deflated entries inflated with zlib, checked against the
// directory's size and checksum; everything else, and any entry that does not check out, goes
// through libzip, which is then opened on first need and gives its usual errors.
//
// Entries compressed with a method libzip cannot inflate (LZMA) are read through libarchive;
// the listing stays libzip's.
//
// Reads are bounded: an entry whose declared size exceeds the caller's cap is refused before
// anything is allocated, buffers grow with the bytes actually inflated (never sized from the
// declared size), and reading stops at the cap and at one byte past the declared size.
//
// Copies share the opened archive. libzip is not safe for concurrent reads of one archive, so
// reads of copies are serialised on the shared archive's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/container/file_open.hpp"
#include "reader/container/zip_libarchive.hpp"
#include "reader/core/records.hpp"

namespace kl {

// The cap for parts that are parsed in memory (XML, relationships, JSON, chapters).
inline constexpr std::uint64_t kMaxPartBytes = 268'435'456ULL;  // 256 MiB
// Entries larger than this that declare an inflation ratio above kMaxInflateRatio are refused
// unread: no real document compresses that well, and a zip bomb always does.
inline constexpr std::uint64_t kRatioCheckBytes = 67'108'864ULL;  // 64 MiB
inline constexpr std::uint64_t kMaxInflateRatio = 200;

struct ZipEntryInfo {
  std::string name;                   // stored name decoded to UTF-8 (see decode_zip_entry_name)
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  bool encrypted = false;
};

enum class ZipReadFailure : std::uint8_t {
  Open,      // the entry cannot be opened (encrypted, unsupported method, bad local header)
  Read,      // inflating failed, unsupported method, bad checksum, more data than declared,
             // or an implausible inflation ratio (a zip bomb)
  TooLarge,  // larger than the cap, declared or found while reading
};

struct ZipReadError {
  ZipReadFailure failure = ZipReadFailure::Read;
  std::string text;        // the reader's error text ("Invalid checksum", ...)
  std::uint64_t size = 0;  // TooLarge: the size that went over the cap
};

class ZipArchive {
 public:
  // Takes the descriptor over. Fails with the reader's text ("Could not find EOCD", ...).
  static std::expected<ZipArchive, std::string> open_fd(UniqueFd fd);
  // Reads from the shared bytes, which the archive keeps alive.
  static std::expected<ZipArchive, std::string> open_memory(SharedBytes data);

  // In central-directory order.
  const std::vector<ZipEntryInfo>& entries() const;
  // Exact decoded name; the first entry of that name.
  std::optional<std::size_t> find(std::string_view name) const;
  // ASCII letters compared without case, first in central-directory order.
  std::optional<std::size_t> find_ascii_ci(std::string_view name) const;

  // The whole entry. `max_bytes` caps the result; `check_ratio` refuses large entries with an
  // implausible declared inflation ratio (see kMaxInflateRatio).
  std::expected<Bytes, ZipReadError> read(std::size_t index, std::uint64_t max_bytes,
                                          bool check_ratio = true) const;

  struct Shared;  // the opened archive and its index, shared by copies

  // The entry opened for reading from byte `offset` on: a stored entry is sought, a compressed
  // one inflated and passed over up to the offset. Each read takes the archive's lock for one
  // piece only, so other readers of the archive go on between pieces.
  class Reader {
   public:
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) = delete;
    ~Reader();
    // Up to out.size() bytes; 0 at the end of the entry.
    std::expected<std::size_t, ZipReadError> read(std::span<std::uint8_t> out);

   private:
    friend class ZipArchive;
    Reader(std::shared_ptr<Shared> s, void* file, std::uint64_t remaining)
        : s_(std::move(s)), file_(file), remaining_(remaining) {}
    std::shared_ptr<Shared> s_;
    void* file_;               // zip_file_t; null when read through libarchive
    std::unique_ptr<LibarchiveZipEntry> other_;  // a method libzip lacks (LZMA)
    std::uint64_t remaining_;  // declared bytes still to come
  };
  std::expected<Reader, ZipReadError> open_reader(std::size_t index, std::uint64_t offset) const;

  explicit ZipArchive(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace kl
