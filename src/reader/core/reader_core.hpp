// ReaderCore: the reader's state for the life of the process: the engines in registry order,
// the document registry, the page and thumbnail caches and
// the thumbnail store. Built once at start-up (builtin_engines, reader/builtin) and shared by
// command tasks, page-scheme request threads, the warm-up threads and the prefetch pool.
//
// Locking: every map has its own lock; no lock is held across an engine call, a disk read or
// a store call. The only place holding two locks is register_document (documents, then
// document_order). A poisoned lock fails the operation with an internal-error ReaderError.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/reader_error.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/engine.hpp"
#include "reader/core/ordered_cache.hpp"
#include "reader/core/records.hpp"

namespace kl {

class PrefetchPool;
class ReadingStore;
class WarmUpThreads;

// The thumbnail table of the reading store, as the thumbnail cache uses it. Implementations
// take the store's own lock for each call; the cache never holds one of its locks across a
// call. Failures are dropped: get answers none, put does nothing.
class ThumbStore {
 public:
  virtual ~ThumbStore() = default;
  // The image of the row for (doc_id, page) when it was made from a file of this size and
  // mtime, with the MIME text as stored (the cache judges it). A row made from another size or
  // mtime is deleted and none is returned; so is a failed query.
  virtual std::optional<RenderedImage> get_thumb(std::string_view doc_id, std::uint32_t page,
                                                 std::int64_t size, std::int64_t mtime) = 0;
  // Upserts the row (stamped now) and trims the table to its newest rows.
  virtual void put_thumb(std::string_view doc_id, std::uint32_t page, std::int64_t size,
                         std::int64_t mtime, std::string_view mime,
                         std::span<const std::uint8_t> data) = 0;
};

// Bounds and timings. The defaults are the product's; tests shorten the waits.
struct CoreOptions {
  std::size_t max_documents = 64;
  std::size_t max_memory_documents = 16;             // in-memory documents already registered
  std::uint64_t max_memory_bytes = 268'435'456ULL;   // 256 MiB of in-memory documents
  std::size_t max_archive_paths = 64;
  std::size_t max_entry_paths = 128;
  std::uint64_t max_entry_bytes = kMaxEntryBytes;
  std::size_t thumb_memory_entries = 512;
  std::size_t thumb_store_max_bytes = 262'144;       // larger thumbnails stay in memory only
  std::uint32_t warm_up_pages = 24;
  std::chrono::milliseconds warm_up_pause{40};
  std::size_t page_cache_entries = 96;
  std::uint64_t page_cache_bytes = 536'870'912ULL;   // 512 MiB
  std::size_t prefetch_threads = 2;
  std::size_t prefetch_queue = 64;                   // pending jobs; the oldest is dropped
  std::chrono::milliseconds prefetch_delay{120};
};

// The (docId, page) key of the thumbnail memory.
using ThumbKey = std::pair<std::string, std::uint32_t>;

struct PageKey {
  std::string doc_id;
  std::uint32_t page = 0;
  std::int32_t zoom = 0;
  auto operator<=>(const PageKey&) const = default;
};

// Size and modification time of the file a document was registered from. A document
// registered again with another stamp has its cached pages and thumbnails dropped.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ReaderCore {
  ReaderCore(std::vector<EnginePtr> engine_list, std::shared_ptr<ThumbStore> thumb_store,
             CoreOptions options = {});
  ~ReaderCore();
  ReaderCore(const ReaderCore&) = delete;
  ReaderCore& operator=(const ReaderCore&) = delete;

  // Stops the background drawing (thumbnail warm-ups, page prefetch) and joins its threads;
  // later background work is refused, requests are still answered. The program calls it before
  // it ends, whoever still holds the core; the destructor does it too.
  void stop_background_work();

  const CoreOptions opts;
  const std::vector<EnginePtr> engines;

  Guarded<std::unordered_map<std::string, Document>> documents;
  Guarded<std::deque<std::string>> document_order;
  Guarded<std::unordered_map<std::string, std::string>> archive_paths;
  Guarded<std::unordered_map<std::string, std::string>> entry_paths;
  Guarded<std::unordered_map<std::string, FileStamp>> stamps;
  Guarded<OrderedCache<PageKey>> page_cache;
  Guarded<OrderedCache<ThumbKey>> thumb_memory;
  Guarded<std::set<ThumbKey>> prefetching;
  Guarded<std::unordered_set<std::string>> warmed_documents;

  std::shared_ptr<ThumbStore> store;
  // The reading records of reader.db (progress, reading time, bookmarks, annotations,
  // excerpts) behind the store's own lock; null in a core built without a store.
  std::shared_ptr<ReadingStore> reading_store;

  // Declared last: destroyed (and their threads joined) before the maps they use.
  std::unique_ptr<WarmUpThreads> warm_ups;
  std::unique_ptr<PrefetchPool> prefetch_pool;
};

using ReaderCorePtr = std::shared_ptr<ReaderCore>;

// The first engine of the list that offers the capability `Cap` (an interface an engine
// implements beside Engine: ArchiveReader, and later CSV paging, reflow, the office view),
// or null when no engine of this build does. The pointer lives as long as the core.
template <typename Cap>
const Cap* find_capability(const ReaderCore& core) {
  for (const auto& e : core.engines)
    if (const auto* cap = dynamic_cast<const Cap*>(e.get())) return cap;
  return nullptr;
}

// The error of a poisoned lock of the core.
ReaderError core_lock_error(std::string_view poisoned_text);

}  // namespace kl
