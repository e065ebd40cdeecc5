// What the core needs of the archive engine to browse archives and open their entries: a
// capability the archive engine implements beside Engine (found with find_capability); the
// tests use an in-memory stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"

namespace kl {

// One entry of an archive listing: its path inside the archive ("/" separators), its display
// name and the uncompressed size the archive declares.
struct ArchiveEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;

  bool operator==(const ArchiveEntry&) const = default;
};

struct EntryContent {
  Bytes bytes;
  std::string mime;
};

// An entry read front to back in pieces, for entries too large to hold in memory. Reads may
// block (inflating); one stream is used by one thread at a time.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Up to out.size() bytes; 0 at the end of the entry.
  virtual ReaderResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // The archive's entries in natural order of their paths, or a ReaderError ("压缩包内没有文件"
  // when it holds no file, the encrypted-archive error...). Any thread.
  virtual ReaderResult<std::vector<ArchiveEntry>> archive_list_entries(
      const Document& archive) const = 0;
  // The whole entry. An entry whose declared size exceeds `max_bytes` is refused with
  // entry_too_large(declared size) BEFORE anything is allocated; so is one that turns out to
  // be larger while it is read. Any thread.
  virtual ReaderResult<EntryContent> archive_read_entry(const Document& archive,
                                                        std::string_view entry_path,
                                                        std::uint64_t max_bytes) const = 0;
  // The entry opened for reading from byte `offset` on (the bytes before are passed over or
  // sought), holding only a read buffer. The default reads the entry whole (up to
  // kMaxEntryBytes) and hands it out in pieces, for readers that cannot do better. Any thread.
  virtual ReaderResult<std::unique_ptr<EntryStream>> archive_open_entry_stream(
      const Document& archive, std::string_view entry_path, std::uint64_t offset) const;
};

// The largest archive entry read into memory: the read-only preview limit of the engines
// (2 GiB), the largest document any engine accepts.
inline constexpr std::uint64_t kMaxEntryBytes = 2'147'483'648ULL;
// "文件过大（{} MB），超出只读预览上限（2 GB）" with the size in MiB, rounded down.
ReaderError entry_too_large(std::uint64_t size);

}  // namespace kl
