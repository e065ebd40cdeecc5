// The archive engine: a zip or 7z archive as a document of kind text with one page, which the
// page shows as a file tree with a preview of the chosen entry. No page images, text layer,
// search or contents. Beside Engine it is the reader core's ArchiveReader: the entry list and
// whole entries, both cached (64 lists, 32 contents of at most 32 MiB) under keys that include
// the archive's size and modification time.
//
// Zip archives are read with random access (the central directory, then the wanted entry),
// the last few kept open (ZipHandles); 7z archives through the 7z pager, so that reading many
// entries of a solid archive decodes it about once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/container/bounded_cache.hpp"
#include "reader/container/sevenz_pager.hpp"
#include "reader/container/zip_handles.hpp"
#include "reader/core/engine.hpp"
#include "reader/core/archive_reader.hpp"

namespace kl {

inline constexpr std::size_t kArchiveListCacheSize = 64;
inline constexpr std::size_t kArchiveContentCacheSize = 32;
inline constexpr std::uint64_t kArchiveContentCacheMaxBytes = 33'554'432ULL;  // 32 MiB

class ArchiveEngine final : public Engine, public ArchiveReader {
 public:
  ArchiveEngine();

  EngineKind kind() const override { return EngineKind::Archive; }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  // In-memory sources (an archive inside an archive) are refused.
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;

  ReaderResult<std::vector<ArchiveEntry>> archive_list_entries(
      const Document& archive) const override;
  // `entry_path` may be percent-encoded; it is resolved (no "..", no ":") before lookup.
  ReaderResult<EntryContent> archive_read_entry(const Document& archive,
                                                std::string_view entry_path,
                                                std::uint64_t max_bytes) const override;
  // Zip entries are read in pieces (stored ones sought); 7z entries whole (the default).
  ReaderResult<std::unique_ptr<EntryStream>> archive_open_entry_stream(
      const Document& archive, std::string_view entry_path, std::uint64_t offset) const override;

  // Archive openings of 7z reads (tests and benchmarks).
  std::uint64_t sevenz_opens() const { return pager_.opens(); }

 private:
  mutable BoundedCache<std::string, std::vector<ArchiveEntry>> lists_;
  mutable BoundedCache<std::pair<std::string, std::string>, EntryContent> contents_;
  SevenZipPager pager_;
  ZipHandles zips_;
};

}  // namespace kl
