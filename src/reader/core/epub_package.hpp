// What the reflow commands and the resource route need of the EPUB engine: the parsed package
// of an open book (reading order, chapter titles, contents, cover, declared media types) and
// the entries of its zip container. A capability the EPUB engine implements beside Engine
// (found with find_capability).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/core/archive_reader.hpp"  // EntryContent
#include "reader/core/records.hpp"

namespace kl {

// One chapter of the reading order: its entry path inside the zip container ("/" separators,
// no "." or ".." segments, percent escapes decoded) and its title (the first contents entry
// that points to it, else the file stem of its path).
struct EpubChapter {
  std::string href;
  std::string title;

  bool operator==(const EpubChapter&) const = default;
};

// The parsed package of one book. Built once, never changed, shared by reference count: a
// holder keeps a valid package after the engine's cache has dropped it.
struct EpubPackage {
  std::string title;
  std::vector<std::string> spine;  // entry paths in reading order, each once; page n = spine[n-1]
  std::vector<EpubChapter> chapters;  // one per spine entry, same order
  std::vector<TocEntry> toc;          // never empty (one entry per chapter as a fallback)
  std::optional<std::string> cover;   // entry path of the cover picture
  std::unordered_map<std::string, std::string>
      media;  // entry path -> declared media type ("" when undeclared)
};
using EpubPackagePtr = std::shared_ptr<const EpubPackage>;

class EpubBooks {
 public:
  virtual ~EpubBooks() = default;
  // The book's package: from the engine's cache (keyed by docId and the file's size and
  // modification time), else read now and cached. Only for documents of the EPUB engine.
  // Any thread.
  virtual ReaderResult<EpubPackagePtr> epub_open_package(const Document& doc) const = 0;
  // One entry of the book by its entry path (already percent-decoded and normalised), typed
  // with the media type the manifest declares for exactly that path, else epub_media_type.
  // The read is capped like every part read (kMaxPartBytes). Any thread.
  virtual ReaderResult<EntryContent> epub_read_part(const Document& doc,
                                                    std::string_view entry_path) const = 0;
};

}  // namespace kl
