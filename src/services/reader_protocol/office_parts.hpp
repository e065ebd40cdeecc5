// The pictures inside office packages (DOCX, PPTX, spreadsheets, XMind) as the `tl` resource
// route serves them: read from the document's source through the OPC layer and kept in a cache
// of parts, so that the pictures of a page do not reopen the whole package one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/reader_error.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/records.hpp"

namespace kl {

inline constexpr std::size_t kOfficePartEntries = 64;
inline constexpr std::uint64_t kOfficePartBytes = 33'554'432ULL;  // 32 MiB
// Opened packages kept with their entry index, one per document file (the most recent ones).
inline constexpr std::size_t kOfficePackages = 8;

// Parts by key (source path, U+0000, normalised part path), at most 64 of them and 32 MiB in
// all, evicted oldest inserted first (a hit does not refresh a part). Locks are taken in the
// order entries, order, total, only around lookups and insertions; packages are read with no
// lock held.
//
// Beside the parts, the opened packages of the last few documents are kept with their entry
// index (the file stays where it lies and only the asked part is read from it), keyed by the
// file's identity and stamp, so a changed file is opened anew. A page of pictures thus reads
// the package's central directory once, not the whole package once per picture.
class OfficeImageCache {
 public:
  SharedBytes get(const std::string& key) const;
  // Inserts unless another request inserted the key meanwhile, then evicts.
  void insert(const std::string& key, SharedBytes part);

  std::size_t size() const;
  std::uint64_t total_bytes() const;

  // The kept package under `key`, or none.
  std::optional<OpcPackage> package(const std::string& key) const;
  // Keeps `package` under `key` (the oldest kept one goes past kOfficePackages).
  void keep_package(const std::string& key, const OpcPackage& package);

 private:
  mutable std::mutex packages_lock_;
  std::deque<std::pair<std::string, OpcPackage>> packages_;

  mutable std::mutex entries_lock_;
  std::unordered_map<std::string, SharedBytes> entries_;
  std::mutex order_lock_;
  std::deque<std::string> order_;
  mutable std::mutex total_lock_;
  std::uint64_t total_ = 0;
};

// The part's bytes and MIME type: `part_path` is decoded and normalised already; the package
// comes from the document's in-memory bytes, else from its file.
ReaderResult<EntryContent> read_office_part(OfficeImageCache& cache, const Document& doc,
                                            const std::string& part_path);

}  // namespace kl
