// The reading store: the one SQLite connection of reader.db behind one lock.
//
// Opening at start-up: WAL journal, synchronous NORMAL, a 2 s busy timeout, the schema
// batch and the thumbnail trim; when the file cannot be used, an in-memory database
// takes its place for the run and a warning text is kept for the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "reader/store/sqlite_handle.hpp"

namespace kl {

inline constexpr std::string_view kReadingStorePoisoned = "阅读库锁已损坏，请重启应用";
// Rows kept in thumb_cache, newest created_at first.
inline constexpr std::int64_t kThumbRowLimit = 2048;
inline constexpr int kBusyTimeoutMs = 2000;

// What the store's lock guards: the connection and the connection-local bookkeeping of
// the path-key index used by path_opened_in_reader.
struct StoreDb {
  db::Connection conn;
  bool key_index_usable = true;                   // false once setting it up failed
  std::optional<std::int64_t> key_index_version;  // data and schema versions it was built at
};

class ReadingStore {
 public:
  ReadingStore(db::Connection conn, bool in_memory);

  // fn(StoreDb&) under the store's lock. A body that throws poisons the store; later
  // callers get AppError{internal, kReadingStorePoisoned} and the connection is not used.
  template <typename F>
  auto with(F&& fn) {
    return guarded_.with(std::forward<F>(fn));
  }
  bool in_memory() const { return in_memory_; }
  void poison_for_test() { guarded_.poison(); }

 private:
  Guarded<StoreDb> guarded_;
  bool in_memory_;
};

// data folder / "data" / "reader.db".
std::filesystem::path reader_db_path(const std::filesystem::path& data_dir);

// Moves reader.db of the older location (directly in the data folder) into data/, with its
// "-wal" and "-shm" companions, when data/ holds no reader.db yet. Creates data/ first
// (a failure is ignored). The companions move only after the main file has moved, so a
// failed move never leaves a WAL beside the wrong database; if the main file cannot be
// moved, nothing moves. Nothing is copied and nothing is logged.
using RenameFn = std::function<void(const std::filesystem::path&, const std::filesystem::path&,
                                    std::error_code&)>;
void move_older_reader_db(const std::filesystem::path& data_dir, const RenameFn& rename = {});

db::DbResult<std::shared_ptr<ReadingStore>> open_reading_store(
    const std::filesystem::path& db_path);
db::DbResult<std::shared_ptr<ReadingStore>> open_memory_store();

// The schema batch, every statement IF NOT EXISTS; the error of the first failing one.
db::DbResult<void> store_create_schema(ReadingStore& store);
// Keeps the kThumbRowLimit newest thumbnail rows; failures are dropped.
void store_trim_thumbs(ReadingStore& store);

struct OpenedStore {
  std::shared_ptr<ReadingStore> store;
  // Set when the file could not be used and the store is in memory for this run. It was
  // also written to standard error; the window shows it to the user once it exists.
  std::optional<std::string> warning;
};

// The start-up opening: creates the database's folder (failure ignored), opens the file,
// and falls back to memory with the warning. Fails only when the in-memory database
// cannot be set up either; start-up then stops with "内存库初始化失败: <error>".
db::DbResult<OpenedStore> open_store_at_startup(const std::filesystem::path& db_path);

// "阅读域数据库打开失败（"<path>"），本次进度/书签不落盘（内存模式）· <error>".
std::string store_fallback_warning(const std::filesystem::path& db_path, std::string_view error);
// The path as a double-quoted string with backslash escapes (control characters and
// bytes that are not UTF-8 escaped, backslashes and quotes doubled).
std::string quote_path_text(std::string_view raw);

// ---- Thumbnail rows ------------------------------------------------------------------

// A row's image and its MIME text as stored. The reader core sees it as a RenderedImage
// through its ThumbStore interface; the store sits below the core and cannot name that record.
struct StoredThumb {
  std::string mime;
  std::vector<std::uint8_t> data;
};

// One locked lookup of the row (doc_id, page) for a file of the given size and mtime:
// - a row whose size and mtime match is returned as stored (the caller judges the MIME
//   type: a row of a type it does not cache is left in place and rendered again);
// - a row whose size or mtime differs is deleted and none is returned;
// - no row, a failed query or a data value that is not a BLOB give none.
// Fails only when the store's lock is poisoned.
AppResult<std::optional<StoredThumb>> store_get_thumb(ReadingStore& store, std::string_view doc_id,
                                                      std::uint32_t page, std::int64_t size,
                                                      std::int64_t mtime);

// Upserts the row with created_at = now_millis() and trims the table to kThumbRowLimit rows,
// all under one hold of the lock. Database failures are dropped; fails only when the
// store's lock is poisoned.
AppResult<void> store_put_thumb(ReadingStore& store, std::string_view doc_id, std::uint32_t page,
                                std::int64_t size, std::int64_t mtime, std::string_view mime,
                                std::span<const std::uint8_t> data);

// ---- Routines over reading_progress ---------------------------------------------------

// Whether the text workspace must treat the path as a document the reader has opened
// (it then refuses to write over it): a reading_progress row whose reading_path_key equals
// the path's. An empty key answers false without touching the database; a history that
// cannot be looked up answers true after a diagnostic line. Fails only when poisoned.
AppResult<bool> path_opened_in_reader(ReadingStore& store, std::string_view path);

// Rows with low < percent <= high, on a connection the caller has locked; 0 on any failure.
std::int64_t count_progress_in_band(const db::Connection& conn, std::int64_t low,
                                    std::int64_t high);

}  // namespace kl
