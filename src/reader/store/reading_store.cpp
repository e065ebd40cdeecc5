#include "reader/store/reading_store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "reader/store/store_records.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Run in this order on every start. Every statement is IF NOT EXISTS: an existing database
// keeps its rows and an older one gains the tables and indexes it lacks, without a version
// number or a migration step. All tables are rowid tables (the thumbnail trim uses rowid).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reading_progress (
  path        TEXT PRIMARY KEY,
  position    INTEGER NOT NULL,
  size        INTEGER NOT NULL,
  mtime       INTEGER NOT NULL,
  last_opened INTEGER NOT NULL,
  percent     INTEGER NOT NULL DEFAULT 0
);
-- The recent list and the statistics read progress by last-opened time and by percentage;
-- on a store of 100,000 files a scan of the table would cost tens of milliseconds each time.
CREATE INDEX IF NOT EXISTS idx_progress_last_opened ON reading_progress(last_opened DESC);
CREATE INDEX IF NOT EXISTS idx_progress_percent ON reading_progress(percent);
CREATE TABLE IF NOT EXISTS bookmark (
  id         TEXT PRIMARY KEY,
  path       TEXT NOT NULL,
  position   INTEGER NOT NULL,
  label      TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bookmark_path ON bookmark(path, created_at DESC);
CREATE TABLE IF NOT EXISTS reading_daily (
  day     TEXT PRIMARY KEY,
  seconds INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS annotation (
  id         TEXT PRIMARY KEY,
  path       TEXT NOT NULL,
  engine     TEXT NOT NULL,
  position   INTEGER NOT NULL,
  payload    TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_annotation_path ON annotation(path, created_at DESC);
-- 摘录 / 笔记（用户自己的产出）。path 可空：笔记可以不属于任何文件。
-- 加表是幂等的，老库启动时自动补上，**不需要单独迁移**。
CREATE TABLE IF NOT EXISTS excerpt (
  id         TEXT PRIMARY KEY,
  kind       TEXT NOT NULL,
  path       TEXT,
  engine     TEXT,
  position   INTEGER NOT NULL DEFAULT 0,
  quote      TEXT NOT NULL DEFAULT '',
  body       TEXT NOT NULL DEFAULT '',
  title      TEXT NOT NULL DEFAULT '',
  color      TEXT NOT NULL DEFAULT 'yellow',
  payload    TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_excerpt_path ON excerpt(path, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_excerpt_created ON excerpt(created_at DESC);
CREATE TABLE IF NOT EXISTS thumb_cache (
  doc_id     TEXT NOT NULL,
  page       INTEGER NOT NULL,
  size       INTEGER NOT NULL,
  mtime      INTEGER NOT NULL,
  mime       TEXT NOT NULL,
  data       BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (doc_id, page)
);
)sql";

constexpr std::string_view kTrimThumbs =
    "DELETE FROM thumb_cache WHERE rowid NOT IN\n"
    "(SELECT rowid FROM thumb_cache ORDER BY created_at DESC LIMIT ?1)";

constexpr std::string_view kSelectThumb =
    "SELECT mime, data, size, mtime FROM thumb_cache WHERE doc_id = ?1 AND page = ?2";
constexpr std::string_view kDeleteThumb = "DELETE FROM thumb_cache WHERE doc_id = ?1 AND page = ?2";
constexpr std::string_view kUpsertThumb =
    "INSERT INTO thumb_cache(doc_id, page, size, mtime, mime, data, created_at)\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "ON CONFLICT(doc_id, page) DO UPDATE SET\n"
    "size = excluded.size, mtime = excluded.mtime,\n"
    "mime = excluded.mime, data = excluded.data, created_at = excluded.created_at";

// The write guard compares reading_path_key(path) with the key of every stored path.
// Instead of scanning and re-keying the whole table on every save, the connection keeps a
// TEMP table of (path, key) with an index on key, filled once and then kept current by
// TEMP triggers on reading_progress. TEMP objects live only in this connection, so the
// file's schema is untouched and other programs opening reader.db never meet the key
// function. Commits by other connections change PRAGMA data_version, which triggers a
// rebuild, so the answer is always the one the full scan would give.
constexpr const char* kKeyIndexSetup = R"sql(
CREATE TEMP TABLE IF NOT EXISTS reading_path_keys (path TEXT PRIMARY KEY, key TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS temp.idx_reading_path_keys_key ON reading_path_keys(key);
CREATE TEMP TRIGGER IF NOT EXISTS reading_path_keys_ins AFTER INSERT ON main.reading_progress
WHEN typeof(new.path) = 'text'
BEGIN
  INSERT OR REPLACE INTO reading_path_keys(path, key) VALUES (new.path, kl_reading_path_key(new.path));
END;
CREATE TEMP TRIGGER IF NOT EXISTS reading_path_keys_upd AFTER UPDATE OF path ON main.reading_progress
BEGIN
  DELETE FROM reading_path_keys WHERE path = old.path;
  INSERT OR REPLACE INTO reading_path_keys(path, key)
    SELECT new.path, kl_reading_path_key(new.path) WHERE typeof(new.path) = 'text';
END;
CREATE TEMP TRIGGER IF NOT EXISTS reading_path_keys_del AFTER DELETE ON main.reading_progress
BEGIN
  DELETE FROM reading_path_keys WHERE path = old.path;
END;
)sql";

constexpr const char* kKeyIndexRebuild = R"sql(
SAVEPOINT reading_path_keys_rebuild;
DELETE FROM temp.reading_path_keys;
INSERT OR REPLACE INTO temp.reading_path_keys(path, key)
  SELECT path, kl_reading_path_key(path) FROM main.reading_progress WHERE typeof(path) = 'text';
RELEASE reading_path_keys_rebuild;
)sql";

void sql_reading_path_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  std::string key = reading_path_key(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
  sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

db::DbResult<db::Connection> open_connection(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::unexpected("path contains a NUL character");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, kOpenFlags, nullptr);
  db::Connection c(raw);
  if (rc != SQLITE_OK)
    return std::unexpected(raw ? c.last_error() : std::string(sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  // The key function is used only by this connection's TEMP triggers and the write guard.
  sqlite3_create_function_v2(raw, "kl_reading_path_key", 1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             sql_reading_path_key, nullptr, nullptr, nullptr);
  return c;
}

std::optional<std::int64_t> pragma_int(const db::Connection& c, const char* sql) {
  auto st = db::Statement::prepare(c, sql);
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(st->get(), 0);
}

// Changes when another connection commits (data_version) or when the file's schema changes
// (schema_version: a dropped and re-created table has lost this connection's triggers).
std::optional<std::int64_t> key_index_stamp(const db::Connection& c) {
  auto data = pragma_int(c, "PRAGMA data_version");
  auto schema = pragma_int(c, "PRAGMA main.schema_version");
  if (!data || !schema) return std::nullopt;
  return (*schema << 32) ^ *data;
}

// Brings the key index up to date; false when it cannot be used (the caller scans).
bool refresh_key_index(StoreDb& s) {
  if (!s.key_index_usable) return false;
  auto version = key_index_stamp(s.conn);
  if (!version) return false;
  if (s.key_index_version == version) return true;
  if (!s.conn.exec(kKeyIndexSetup)) {
    s.key_index_usable = false;
    return false;
  }
  if (!s.conn.exec(kKeyIndexRebuild)) {
    s.conn.exec("ROLLBACK TO reading_path_keys_rebuild; RELEASE reading_path_keys_rebuild;");
    s.key_index_version.reset();
    return false;
  }
  s.key_index_version = version;
  return true;
}

// The plain form: every stored path re-keyed and compared.
db::DbResult<bool> scan_for_key(const db::Connection& c, const std::string& key) {
  auto st = db::Statement::prepare(c, "SELECT path FROM reading_progress");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    int rc = st->step();
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) return std::unexpected(c.last_error());
    auto path = db::column_text(st->get(), 0);
    if (path && reading_path_key(*path) == key) return true;
  }
}

db::DbResult<bool> indexed_lookup(const db::Connection& c, const std::string& key) {
  // The join through the table's primary key confirms the row is still there, so an entry
  // left behind by a change no trigger saw (a dropped table, say) never answers true.
  auto st = db::Statement::prepare(
      c,
      "SELECT 1 FROM temp.reading_path_keys AS k JOIN main.reading_progress AS p "
      "ON p.path = k.path WHERE k.key = ?1 LIMIT 1");
  if (!st) return std::unexpected(st.error());
  st->bind_text(1, key);
  int rc = st->step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(c.last_error());
}

db::DbResult<void> trim_thumbs(const db::Connection& c) {
  // The trim orders every row by created_at, which sits behind the image bytes and so
  // drags each row's overflow pages in. When the table is within the limit the trim
  // deletes nothing, and counting through the primary-key index tells so cheaply.
  if (auto count = db::Statement::prepare(c, "SELECT COUNT(*) FROM thumb_cache");
      count && count->step() == SQLITE_ROW) {
    if (sqlite3_column_int64(count->get(), 0) <= kThumbRowLimit) return {};
  }
  auto st = db::Statement::prepare(c, kTrimThumbs);
  if (!st) return std::unexpected(st.error());
  st->bind_int(1, kThumbRowLimit);
  if (st->step() != SQLITE_DONE) return std::unexpected(c.last_error());
  return {};
}

std::string poisoned_text(const AppError& e) {
  return e.message;
}

}  // namespace

ReadingStore::ReadingStore(db::Connection conn, bool in_memory)
    : guarded_(std::string(kReadingStorePoisoned), StoreDb{std::move(conn), true, std::nullopt}),
      in_memory_(in_memory) {}

fs::path reader_db_path(const fs::path& data_dir) {
  return data_dir / "data" / "reader.db";
}

void move_older_reader_db(const fs::path& data_dir, const RenameFn& rename_fn) {
  auto rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (rename_fn)
      rename_fn(from, to, ec);
    else
      fs::rename(from, to, ec);
  };
  std::error_code ec;
  fs::create_directories(data_dir / "data", ec);
  const fs::path old_main = data_dir / "reader.db";
  const fs::path new_main = reader_db_path(data_dir);
  if (!fs::exists(old_main, ec) || fs::exists(new_main, ec) || ec) return;
  // A WAL moved without its database (or beside another one) would be replayed into the
  // wrong file or lost; so the main file goes first and alone decides whether the rest may.
  rename(old_main, new_main, ec);
  if (ec) return;
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = data_dir / (std::string("reader.db") + suffix);
    fs::path to = data_dir / "data" / (std::string("reader.db") + suffix);
    std::error_code e2;
    if (fs::exists(from, e2)) rename(from, to, e2);  // a failure leaves that file in place
  }
}

db::DbResult<std::shared_ptr<ReadingStore>> open_reading_store(const fs::path& db_path) {
  // URI names are allowed, so a relative name such as "file:x?vfs=..." would be read as a
  // URI; an absolute path never is.
  std::error_code ec;
  fs::path absolute = fs::absolute(db_path, ec);
  auto conn = open_connection((ec ? db_path : absolute).string());
  if (!conn) return std::unexpected(conn.error());
  if (int rc = sqlite3_busy_timeout(conn->get(), kBusyTimeoutMs); rc != SQLITE_OK)
    return std::unexpected(conn->last_error());
  // journal_mode answers with a row naming the mode; that row is not an error.
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  if (auto r = conn->exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
  auto store = std::make_shared<ReadingStore>(std::move(*conn), false);
  if (auto r = store_create_schema(*store); !r) return std::unexpected(r.error());
  store_trim_thumbs(*store);
  return store;
}

db::DbResult<std::shared_ptr<ReadingStore>> open_memory_store() {
  auto conn = open_connection(":memory:");
  if (!conn) return std::unexpected(conn.error());
  auto store = std::make_shared<ReadingStore>(std::move(*conn), true);
  if (auto r = store_create_schema(*store); !r) return std::unexpected(r.error());
  store_trim_thumbs(*store);
  return store;
}

db::DbResult<void> store_create_schema(ReadingStore& store) {
  auto r = store.with([](StoreDb& s) { return s.conn.exec(kSchema); });
  if (!r) return std::unexpected(poisoned_text(r.error()));
  return *r;
}

void store_trim_thumbs(ReadingStore& store) {
  (void)store.with([](StoreDb& s) { (void)trim_thumbs(s.conn); });
}

std::string quote_path_text(std::string_view raw) {
  std::string out = "\"";
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(raw[k]); };
  while (i < raw.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:x}}}", c);
          else
            out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence is kept; any other byte is shown as \xNN.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (byte(i + k) & 0xC0) == 0x80;
    if (ok) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      out += fmt::format("\\x{:02X}", c);
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

std::string store_fallback_warning(const fs::path& db_path, std::string_view error) {
  return fmt::format("阅读域数据库打开失败（{}），本次进度/书签不落盘（内存模式）· {}",
                     quote_path_text(db_path.native()), error);
}

db::DbResult<OpenedStore> open_store_at_startup(const fs::path& db_path) {
  std::error_code ec;
  if (db_path.has_parent_path()) fs::create_directories(db_path.parent_path(), ec);
  auto file = open_reading_store(db_path);
  if (file) return OpenedStore{std::move(*file), std::nullopt};

  std::string warning = store_fallback_warning(db_path, file.error());
  log_reader("{}", warning);
  auto mem = open_memory_store();
  if (!mem) return std::unexpected(mem.error());
  return OpenedStore{std::move(*mem), std::move(warning)};
}

AppResult<std::optional<StoredThumb>> store_get_thumb(ReadingStore& store, std::string_view doc_id,
                                                      std::uint32_t page, std::int64_t size,
                                                      std::int64_t mtime) {
  return store.with([&](StoreDb& s) -> std::optional<StoredThumb> {
    bool stale = false;
    {
      auto st = db::Statement::prepare(s.conn, kSelectThumb);
      if (!st) return std::nullopt;
      st->bind_text(1, doc_id);
      st->bind_int(2, page);
      if (st->step() != SQLITE_ROW) return std::nullopt;
      sqlite3_stmt* row = st->get();
      auto mime = db::column_text(row, 0);
      auto row_size = db::column_int(row, 2);
      auto row_mtime = db::column_int(row, 3);
      if (!mime || sqlite3_column_type(row, 1) != SQLITE_BLOB || !row_size || !row_mtime)
        return std::nullopt;
      if (*row_size == size && *row_mtime == mtime) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 1));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
        return StoredThumb{std::move(*mime), std::vector<std::uint8_t>(p, p + n)};
      }
      stale = true;
    }
    if (stale) {
      // The file changed since the thumbnail was made; the row is of no further use.
      if (auto del = db::Statement::prepare(s.conn, kDeleteThumb)) {
        del->bind_text(1, doc_id);
        del->bind_int(2, page);
        del->step();
      }
    }
    return std::nullopt;
  });
}

AppResult<void> store_put_thumb(ReadingStore& store, std::string_view doc_id, std::uint32_t page,
                                std::int64_t size, std::int64_t mtime, std::string_view mime,
                                std::span<const std::uint8_t> data) {
  return store.with([&](StoreDb& s) {
    std::int64_t stamp = now_millis();
    if (auto st = db::Statement::prepare(s.conn, kUpsertThumb)) {
      st->bind_text(1, doc_id);
      st->bind_int(2, page);
      st->bind_int(3, size);
      st->bind_int(4, mtime);
      st->bind_text(5, mime);
      st->bind_blob(6, data);
      st->bind_int(7, stamp);
      st->step();
    }
    (void)trim_thumbs(s.conn);
  });
}

AppResult<bool> path_opened_in_reader(ReadingStore& store, std::string_view path) {
  std::string key = reading_path_key(path);
  if (key.empty()) return false;
  return store.with([&](StoreDb& s) {
    db::DbResult<bool> found =
        refresh_key_index(s) ? indexed_lookup(s.conn, key) : scan_for_key(s.conn, key);
    if (!found && s.key_index_version) {
      s.key_index_version.reset();
      found = scan_for_key(s.conn, key);
    }
    if (!found) {
      // A history that cannot be read must not let the workspace write over a document.
      log_reader("查阅读记录失败（按「打开过」处理，拒绝导出）：{}", found.error());
      return true;
    }
    return *found;
  });
}

std::int64_t count_progress_in_band(const db::Connection& conn, std::int64_t low,
                                    std::int64_t high) {
  auto st = db::Statement::prepare(
      conn, "SELECT COUNT(*) FROM reading_progress WHERE percent > ?1 AND percent <= ?2");
  if (!st) return 0;
  st->bind_int(1, low);
  st->bind_int(2, high);
  if (st->step() != SQLITE_ROW) return 0;
  auto n = db::column_int(st->get(), 0);
  return n ? *n : 0;
}

}  // namespace kl
