/*
 * Saves and reads progress, daily reading time, bookmarks, annotations and excerpts in an SQLite
 * database. Calls that touch the database work inside ReadingStore::with, which hands out the
 * connection under the store's lock. Writes go through the helper write, with bound turning the
 * outcome of the binds into a result. Readers prepare and step their own statements and, except
 * for the excerpt listing, give an empty or default result on failure. Turning rows and payload
 * texts into structs is left to helper functions.
 */
#include "reader/store/reading_records.hpp"

#include <chrono>
#include <limits>

#include "reader/store/store_records.hpp"

namespace kl {

namespace {

// One row per path: a second save for the same path replaces the other columns, even with an
// earlier last_opened or a lower percent, since nothing is compared with the old row.
constexpr std::string_view kUpsertProgress =
    "INSERT INTO reading_progress(path, position, size, mtime, last_opened, percent)\n"
    "             VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
    "             ON CONFLICT(path) DO UPDATE SET\n"
    "                position = excluded.position,\n"
    "                size = excluded.size,\n"
    "                mtime = excluded.mtime,\n"
    "                last_opened = excluded.last_opened,\n"
    "                percent = excluded.percent";
constexpr std::string_view kSelectProgress =
    "SELECT path, position, size, mtime, last_opened, percent FROM reading_progress WHERE path = "
    "?1";
constexpr std::string_view kSelectRecent =
    "SELECT path, position, size, mtime, last_opened, percent FROM reading_progress ORDER BY "
    "last_opened DESC LIMIT ?1";

// In the update, plain seconds is the stored value and excluded.seconds the new one: 60 stored and
// 30 added give 90.
constexpr std::string_view kUpsertDaily =
    "INSERT INTO reading_daily(day, seconds) VALUES(?1, ?2)\n"
    "             ON CONFLICT(day) DO UPDATE SET seconds = seconds + excluded.seconds";

constexpr std::string_view kInsertBookmark =
    "INSERT INTO bookmark(id, path, position, label, created_at) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kSelectBookmarks =
    "SELECT id, path, position, label, created_at FROM bookmark WHERE path = ?1 ORDER BY "
    "created_at DESC";

constexpr std::string_view kInsertAnnotation =
    "INSERT INTO annotation(id, path, engine, position, payload, created_at)\n"
    "             VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
// rowid settles the order of annotations that share a created_at, the higher one first, so a LIMIT
// cuts at a fixed place.
constexpr std::string_view kSelectAnnotationsOfPath =
    "SELECT id, path, engine, position, payload, created_at\n"
    "             FROM annotation WHERE path = ?1 ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kSelectAllAnnotations =
    "SELECT id, path, engine, position, payload, created_at\n"
    "             FROM annotation ORDER BY created_at DESC, rowid DESC";

constexpr std::string_view kInsertExcerpt =
    "INSERT INTO excerpt(id, kind, path, engine, position, quote, body, title, color, payload, "
    "created_at)\n"
    "             VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kSelectExcerpts =
    "SELECT id, kind, path, engine, position, quote, body, title, color, payload, created_at\n"
    "                 FROM excerpt ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kSelectExcerptsOfPath =
    "SELECT id, kind, path, engine, position, quote, body, title, color, payload, created_at\n"
    "                 FROM excerpt WHERE path = ?1 ORDER BY created_at DESC, rowid DESC";

// A listing statement, cut to the newest `limit` rows when a limit is given.
std::string limited(std::string_view sql, std::uint64_t limit) {
  std::string s(sql);
  // 0 means no limit, not an empty list. The value is an unsigned integer, so the text added to
  // the statement is digits.
  if (limit > 0) s += " LIMIT " + std::to_string(limit);
  return s;
}

// fn(conn) under the lock; a poisoned lock fails with its fixed text.
template <typename F>
auto locked(ReadingStore& store, F&& fn) -> std::invoke_result_t<F, const db::Connection&> {
  // Two results are nested here: the outer one tells whether the lock was taken, the inner one is
  // what fn returned. They are flattened into one, so fn has to return a type that can hold an
  // error text.
  auto r = store.with([&](StoreDb& s) { return fn(s.conn); });
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

// A statement that writes: prepared, bound by `bind`, run with the busy retry.
template <typename Bind>
db::DbResult<void> write(const db::Connection& c, std::string_view sql, Bind&& bind) {
  auto st = db::Statement::prepare(c, sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = bind(*st); !b) return b;
  return st->run_write(c);
}

db::DbResult<void> bound(bool ok, const db::Connection& c) {
  // Reads the connection's last error, so it has to be called right after the binds, with no other
  // database call between.
  if (!ok) return std::unexpected(c.last_error());
  return {};
}

db::DbResult<void> delete_by_id(ReadingStore& store, std::string_view sql, std::string_view id) {
  return locked(store, [&](const db::Connection& c) {
    return write(c, sql, [&](db::Statement& st) { return bound(st.bind_text(1, id), c); });
  });
}

std::optional<std::int64_t> query_opt_int(const db::Connection& c, std::string_view sql,
                                          std::optional<std::string_view> arg = std::nullopt) {
  auto st = db::Statement::prepare(c, sql);
  if (!st) return std::nullopt;
  if (arg && !st->bind_text(1, *arg)) return std::nullopt;
  // SUM over no rows still gives one row, holding NULL, so an empty table passes this test and is
  // left to column_int.
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return db::column_int(st->get(), 0);
}

std::optional<std::string> query_opt_text(const db::Connection& c, std::string_view sql) {
  auto st = db::Statement::prepare(c, sql);
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  return db::column_text(st->get(), 0);
}

// The first `n` characters of a UTF-8 text (the whole text when shorter).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size() && chars < n; ++chars) {
    // Takes the lead byte, then its continuation bytes (10xxxxxx), so a character is not cut in
    // two. 2024-05-17 with n = 7 gives 2024-05.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// A signed decimal number with an optional sign, nothing else; 0 otherwise.
std::int64_t part_number(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Covers the empty text and a sign alone. By the loop below, -12 gives -12, +5 gives 5 and 1a
  // gives 0.
  if (i == s.size()) return 0;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');  // at most four digits
  }
  return negative ? -v : v;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero, so a remainder with unlike signs needs one less: -1 / 400 is
  // 0, and the result here is -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum can overflow only when both parts have the same sign, so the sign of b tells which end
  // to stop at.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

}  // namespace

// ---- progress --------------------------------------------------------------------------

db::DbResult<void> store_save_progress(ReadingStore& store, const Progress& p) {
  // SQLite integers are signed 64-bit; without this test the cast below would turn a larger size
  // into a negative number.
  if (p.size > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string("size ") + std::to_string(p.size) +
                           " is out of the database's integer range");
  return locked(store, [&](const db::Connection& c) {
    return write(c, kUpsertProgress, [&](db::Statement& st) {
      return bound(st.bind_text(1, p.path) && st.bind_int(2, p.position) &&
                       st.bind_int(3, std::int64_t(p.size)) && st.bind_int(4, p.mtime) &&
                       st.bind_int(5, p.last_opened) && st.bind_int(6, p.percent),
                   c);
    });
  });
}

std::optional<Progress> store_get_progress(ReadingStore& store, std::string_view path) {
  auto r = store.with([&](StoreDb& s) -> std::optional<Progress> {
    auto st = db::Statement::prepare(s.conn, kSelectProgress);
    if (!st || !st->bind_text(1, path) || st->step() != SQLITE_ROW) return std::nullopt;
    auto row = read_progress_row(st->get());
    if (!row) return std::nullopt;
    return std::move(*row);
  });
  return r ? std::move(*r) : std::nullopt;
}

std::vector<Progress> store_recent_files(ReadingStore& store, std::uint32_t limit) {
  // A limit of 0 gives no rows here, unlike in the annotation and excerpt listings, where 0 means
  // no limit.
  const std::uint32_t n = std::min(limit, kRecentFilesMax);
  auto r = store.with([&](StoreDb& s) {
    std::vector<Progress> out;
    auto st = db::Statement::prepare(s.conn, kSelectRecent);
    if (!st || !st->bind_int(1, n)) return out;
    while (st->step() == SQLITE_ROW)
      if (auto row = read_progress_row(st->get())) out.push_back(std::move(*row));
    return out;
  });
  return r ? std::move(*r) : std::vector<Progress>{};
}

// The recent list and the saved positions are the same table, so clearing the list also forgets
// where reading stopped in each file.
db::DbResult<void> store_clear_recent(ReadingStore& store) {
  return locked(store, [&](const db::Connection& c) {
    return write(c, "DELETE FROM reading_progress", [&](db::Statement&) { return bound(true, c); });
  });
}

// ---- reading time ----------------------------------------------------------------------

db::DbResult<void> store_add_reading_time(ReadingStore& store, std::string_view day,
                                          std::uint32_t seconds) {
  return locked(store, [&](const db::Connection& c) {
    return write(c, kUpsertDaily, [&](db::Statement& st) {
      return bound(st.bind_text(1, day) && st.bind_int(2, seconds), c);
    });
  });
}

std::int64_t utc_day_number_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : secs / 86400;
}

std::optional<std::int64_t> day_number_of_key(std::string_view key) {
  // Only the length can make this fail. The separators are not looked at, text after the tenth
  // byte is ignored, and a part that is no number counts as 0.
  if (key.size() < 10) return std::nullopt;
  const std::int64_t year = part_number(key.substr(0, 4));
  const std::int64_t month = part_number(key.substr(5, 2));
  const std::int64_t day = part_number(key.substr(8, 2));
  // Days from the civil date (proleptic Gregorian), 1970-01-01 being day 0.
  const std::int64_t y = month < 3 ? year - 1 : year;
  // The year is counted from March (March 0, February 11), which puts the leap day at its very
  // end, where it shifts no other month.
  const std::int64_t m = month < 3 ? month + 9 : month - 3;
  // The Gregorian calendar repeats after 400 years, or 146097 days. floor_div keeps yoe within 0
  // to 399 for negative years as well.
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - 400 * era;
  // (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  // For 2024-03-01, era is 5, yoe 24, doy 0 and doe 8760 + 6 - 0 = 8766, so the result is 730485 +
  // 8766 - 719468 = 19783. For 1970-01-01 it is 584388 + 135080 - 719468 = 0.
  return 146097 * era + doe - 719468;
}

ReadingStats store_reading_stats(ReadingStore& store, std::int64_t today) {
  // The queries below run under one hold of the lock, so no other user of this store can write
  // between them and the figures fit together.
  auto r = store.with([&](StoreDb& s) {
    const db::Connection& c = s.conn;
    ReadingStats out;
    const auto total = query_opt_int(c, "SELECT SUM(seconds) FROM reading_daily");
    const std::string today_key = format_day_key(today);
    const auto latest = query_opt_text(c, "SELECT MAX(day) FROM reading_daily");
    // A key stored under a later date than today's UTC date (the page's local date) is the
    // reference, so its seconds fall into the current day, week and month.
    const std::string reference = latest && *latest > today_key ? *latest : today_key;
    const auto month =
        query_opt_int(c, "SELECT SUM(seconds) FROM reading_daily WHERE substr(day, 1, 7) = ?1",
                      first_chars(reference, 7));
    // Seven days with the reference day as the last: 2024-03-01 is day 19783, so the week starts
    // at 19777, which is 2024-02-24.
    const std::int64_t start = day_number_of_key(reference).value_or(0) - 6;

    std::vector<std::pair<std::string, std::int64_t>> rows;
    if (auto st =
            db::Statement::prepare(c, "SELECT day, seconds FROM reading_daily WHERE day >= ?1");
        st && st->bind_text(1, format_day_key(start))) {
      while (st->step() == SQLITE_ROW)
        if (auto row = read_daily_row(st->get())) rows.push_back(std::move(*row));
    }
    std::int64_t week_seconds = 0;
    std::int64_t active = 0;
    for (std::size_t k = 0; k < 7; ++k) {
      const std::string key = format_day_key(start + std::int64_t(k));
      std::int64_t h = 0;
      for (const auto& [day, seconds] : rows)
        if (day == key) {
          h = seconds;
          break;
        }
      out.week_hours[k] = double(h) / 3600.0;
      // Days with no time are left out of active, so they do not pull the average down.
      if (h > 0) {
        week_seconds = saturating_add(week_seconds, h);
        ++active;
      }
    }
    out.finished_count = count_progress_in_band(c, 99, std::numeric_limits<std::int64_t>::max());
    out.in_progress_count = count_progress_in_band(c, 0, 99);
    out.total_minutes = total ? *total / 60 : 0;
    out.month_minutes = month ? *month / 60 : 0;
    out.week_minutes = week_seconds / 60;
    // The average is per active day: 3600 and 7200 seconds on two days give 180 minutes, or 90
    // each. The test avoids a division by zero in a week without reading.
    out.avg_session_minutes = active > 0 ? out.week_minutes / active : 0;
    return out;
  });
  if (!r) {
    ReadingStats empty;
    return empty;
  }
  return *r;
}

// ---- bookmarks -------------------------------------------------------------------------

db::DbResult<void> store_add_bookmark(ReadingStore& store, const Bookmark& b) {
  return locked(store, [&](const db::Connection& c) {
    return write(c, kInsertBookmark, [&](db::Statement& st) {
      return bound(st.bind_text(1, b.id) && st.bind_text(2, b.path) && st.bind_int(3, b.position) &&
                       st.bind_text(4, b.label) && st.bind_int(5, b.created_at),
                   c);
    });
  });
}

std::vector<Bookmark> store_list_bookmarks(ReadingStore& store, std::string_view path) {
  auto r = store.with([&](StoreDb& s) {
    std::vector<Bookmark> out;
    auto st = db::Statement::prepare(s.conn, kSelectBookmarks);
    if (!st || !st->bind_text(1, path)) return out;
    while (st->step() == SQLITE_ROW)
      if (auto row = read_bookmark_row(st->get())) out.push_back(std::move(*row));
    return out;
  });
  return r ? std::move(*r) : std::vector<Bookmark>{};
}

void store_remove_bookmark(ReadingStore& store, std::string_view id) {
  (void)delete_by_id(store, "DELETE FROM bookmark WHERE id = ?1", id);
}

// ---- annotations -----------------------------------------------------------------------

db::DbResult<void> store_add_annotation(ReadingStore& store, const Annotation& a) {
  // The payload text is written before the lock is taken.
  const std::string payload =
      write_annotation_payload(AnnotationPayload{a.color, a.quote, a.note, a.rects, a.anchor});
  return locked(store, [&](const db::Connection& c) {
    return write(c, kInsertAnnotation, [&](db::Statement& st) {
      return bound(st.bind_text(1, a.id) && st.bind_text(2, a.path) && st.bind_text(3, a.engine) &&
                       st.bind_int(4, a.position) && st.bind_text(5, payload) &&
                       st.bind_int(6, a.created_at),
                   c);
    });
  });
}

bool store_update_annotation(ReadingStore& store, std::string_view id,
                             const std::optional<std::string>& note, std::string_view color) {
  // Reading the payload and writing it back happen under one lock, so a change made through this
  // store in between cannot be lost.
  auto r = store.with([&](StoreDb& s) -> bool {
    const db::Connection& c = s.conn;
    std::optional<AnnotationPayload> payload;
    {
      auto st = db::Statement::prepare(c, "SELECT payload FROM annotation WHERE id = ?1");
      if (!st || !st->bind_text(1, id) || st->step() != SQLITE_ROW) return false;
      auto text = db::column_text(st->get(), 0);
      if (!text) return false;
      payload = read_annotation_payload(*text);
    }
    if (!payload) return false;
    // An empty optional removes the note. Quote, rects and anchor stay as they were read, which is
    // why the whole payload is read first.
    payload->note = note;
    payload->color = normalize_color(color);
    const std::string text = write_annotation_payload(*payload);
    return write(c, "UPDATE annotation SET payload = ?1 WHERE id = ?2",
                 [&](db::Statement& st) {
                   return bound(st.bind_text(1, text) && st.bind_text(2, id), c);
                 })
        .has_value();
  });
  return r && *r;
}

std::vector<Annotation> store_list_annotations(ReadingStore& store,
                                               std::optional<std::string_view> path,
                                               std::uint64_t limit) {
  auto r = store.with([&](StoreDb& s) {
    auto st = db::Statement::prepare(
        s.conn, limited(path ? kSelectAnnotationsOfPath : kSelectAllAnnotations, limit));
    if (!st || (path && !st->bind_text(1, *path))) return std::vector<Annotation>{};
    return collect_annotation_rows(st->get());
  });
  return r ? std::move(*r) : std::vector<Annotation>{};
}

void store_remove_annotation(ReadingStore& store, std::string_view id) {
  (void)delete_by_id(store, "DELETE FROM annotation WHERE id = ?1", id);
}

// ---- excerpts --------------------------------------------------------------------------

db::DbResult<void> store_add_excerpt(ReadingStore& store, const Excerpt& e) {
  const std::string payload = write_excerpt_payload(ExcerptPayload{e.anchor});
  auto bind_opt = [](db::Statement& st, int i, const std::optional<std::string>& v) {
    // A missing path or engine is stored as NULL, which stays distinct from an empty text.
    return v ? st.bind_text(i, *v) : sqlite3_bind_null(st.get(), i) == SQLITE_OK;
  };
  return locked(store, [&](const db::Connection& c) {
    return write(c, kInsertExcerpt, [&](db::Statement& st) {
      return bound(st.bind_text(1, e.id) && st.bind_text(2, e.kind) && bind_opt(st, 3, e.path) &&
                       bind_opt(st, 4, e.engine) && st.bind_int(5, e.position) &&
                       st.bind_text(6, e.quote) && st.bind_text(7, e.body) &&
                       st.bind_text(8, e.title) && st.bind_text(9, e.color) &&
                       st.bind_text(10, payload) && st.bind_int(11, e.created_at),
                   c);
    });
  });
}

bool store_update_excerpt(ReadingStore& store, std::string_view id, std::string_view body,
                          std::string_view title) {
  auto r = locked(store, [&](const db::Connection& c) -> db::DbResult<bool> {
    auto w =
        write(c, "UPDATE excerpt SET body = ?1, title = ?2 WHERE id = ?3", [&](db::Statement& st) {
          return bound(st.bind_text(1, body) && st.bind_text(2, title) && st.bind_text(3, id), c);
        });
    if (!w) return std::unexpected(w.error());
    // Has to be read right after the UPDATE and under the same lock, since it counts the rows of
    // the connection's latest write. 0 means that no row has this id, and the function returns
    // false.
    return sqlite3_changes64(c.get()) > 0;
  });
  return r && *r;
}

void store_remove_excerpt(ReadingStore& store, std::string_view id) {
  (void)delete_by_id(store, "DELETE FROM excerpt WHERE id = ?1", id);
}

// Here a failure reaches the caller as an error, while the annotation listing gives an empty list
// for it.
db::DbResult<std::vector<Excerpt>> store_list_excerpts(ReadingStore& store,
                                                       std::optional<std::string_view> path,
                                                       std::uint64_t limit) {
  return locked(store, [&](const db::Connection& c) -> db::DbResult<std::vector<Excerpt>> {
    auto st = db::Statement::prepare(c, limited(path ? kSelectExcerptsOfPath : kSelectExcerpts, limit));
    if (!st) return std::unexpected(st.error());
    if (path && !st->bind_text(1, *path)) return std::unexpected(c.last_error());
    return read_excerpt_rows(st->get());
  });
}

}  // namespace kl
