// The statements of the reading records: progress and recent files, daily reading time and
// its statistics, bookmarks, annotations and excerpts. Each routine takes the store's lock
// for its own statements only (the statistics and an annotation's update for all of theirs)
// and binds every value; no text of a path, note or colour ever becomes SQL text.
//
// Failures: a DbError carries the database's own text; a poisoned store lock fails the same
// way, with the store's fixed text, and touches nothing. Writes go through run_write, so a
// write that meets another process's lock waits and retries instead of being dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/reader_records.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

// ---- progress and recent files ---------------------------------------------------------

inline constexpr std::uint32_t kRecentFilesMax = 50;

db::DbResult<void> store_save_progress(ReadingStore& store, const Progress& p);
// None when no row, an unreadable row or a failed query.
std::optional<Progress> store_get_progress(ReadingStore& store, std::string_view path);
// The newest min(limit, 50) rows by last_opened; unreadable rows left out, a failed step ends
// the list, a statement that cannot start gives none.
std::vector<Progress> store_recent_files(ReadingStore& store, std::uint32_t limit);
db::DbResult<void> store_clear_recent(ReadingStore& store);

// ---- reading time ----------------------------------------------------------------------

struct ReadingStats {
  std::int64_t total_minutes = 0;
  std::int64_t finished_count = 0;
  std::int64_t in_progress_count = 0;
  std::int64_t month_minutes = 0;
  std::int64_t week_minutes = 0;
  std::int64_t avg_session_minutes = 0;
  std::array<double, 7> week_hours{};  // oldest day first; the last is the reference day
};

db::DbResult<void> store_add_reading_time(ReadingStore& store, std::string_view day,
                                          std::uint32_t seconds);
// The statistics, all queries under one hold of the lock; `today` is the current UTC day
// number (days since 1970-01-01). A failed query counts as absent; a poisoned lock gives
// the statistics of an empty store.
ReadingStats store_reading_stats(ReadingStore& store, std::int64_t today);
// Today's UTC day number from the system clock, 0 before 1970.
std::int64_t utc_day_number_now();
// The day number of a ten-character key "YYYY-MM-DD" read part by part (a part that is not
// a signed decimal number counts as 0); none for a key shorter than ten bytes.
std::optional<std::int64_t> day_number_of_key(std::string_view key);

// ---- bookmarks -------------------------------------------------------------------------

db::DbResult<void> store_add_bookmark(ReadingStore& store, const Bookmark& b);
std::vector<Bookmark> store_list_bookmarks(ReadingStore& store, std::string_view path);
void store_remove_bookmark(ReadingStore& store, std::string_view id);

// ---- annotations -----------------------------------------------------------------------

db::DbResult<void> store_add_annotation(ReadingStore& store, const Annotation& a);
// Rewrites the note (none clears it) and the colour (normalised) of a readable payload,
// read and written under one hold of the lock; false when the row is missing or unreadable
// or a statement fails.
bool store_update_annotation(ReadingStore& store, std::string_view id,
                             const std::optional<std::string>& note, std::string_view color);
// One file's (path given) or all annotations, newest first, the later insert first among
// equal times; rows whose payload cannot be read are left out. A limit above 0 reads only
// that many of the newest rows.
std::vector<Annotation> store_list_annotations(ReadingStore& store,
                                               std::optional<std::string_view> path,
                                               std::uint64_t limit = 0);
void store_remove_annotation(ReadingStore& store, std::string_view id);

// ---- excerpts --------------------------------------------------------------------------

db::DbResult<void> store_add_excerpt(ReadingStore& store, const Excerpt& e);
// True when a row was changed.
bool store_update_excerpt(ReadingStore& store, std::string_view id, std::string_view body,
                          std::string_view title);
void store_remove_excerpt(ReadingStore& store, std::string_view id);
// One file's (path given) or all excerpts, newest first; an unreadable payload gives no
// anchor. A limit above 0 reads only that many of the newest. Fails when the statement cannot
// be prepared or bound.
db::DbResult<std::vector<Excerpt>> store_list_excerpts(ReadingStore& store,
                                                       std::optional<std::string_view> path,
                                                       std::uint64_t limit = 0);

}  // namespace kl
