/*
 * Thin wrappers over a SQLite connection, its prepared statements and the reading of result
 * columns. SQL failures come back as SQLite's message text, while the bind calls report only
 * success or failure. The column readers check the stored type before fetching, so a value of
 * another type is reported as unreadable and not converted.
 */
#include "reader/store/sqlite_handle.hpp"

namespace kl::db {

namespace {

// SQLite keeps whatever bytes were stored in a TEXT value; a record field is UTF-8 text,
// so a value that is not well-formed UTF-8 fails the column like a value of another type.
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return false;
    // The length is checked before the following bytes are read, so a sequence cut short at the
    // end is refused without reading past n.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

void Connection::close() {
  if (db_) {
    // The v2 close lets SQLite keep the connection alive until its remaining statements are
    // finalized; clearing db_ makes a second close do nothing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbError Connection::last_error() const {
  // SQLite leaves the handle null only when it could not allocate the connection.
  if (!db_) return "out of memory";
  return sqlite3_errmsg(db_);
}

DbResult<void> Connection::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied before it is freed; without one, the general text for the result code
    // is used.
    DbError e = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

DbResult<Statement> Statement::prepare(const Connection& c, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The length is passed, so sql needs no terminating zero. The tail pointer is null, so anything
  // after the first statement is ignored.
  int rc = sqlite3_prepare_v2(c.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(c.last_error());
  }
  return Statement(st);
}

bool Statement::bind_text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after this call. Parameters
  // count from 1, whereas result columns count from 0.
  return sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}

bool Statement::bind_int(int i, std::int64_t v) {
  return sqlite3_bind_int64(st_, i, v) == SQLITE_OK;
}

bool Statement::bind_blob(int i, std::span<const std::uint8_t> v) {
  static const std::uint8_t empty = 0;
  const void* p = v.empty() ? &empty : v.data();  // a NULL pointer would bind NULL, not x''
  return sqlite3_bind_blob64(st_, i, p, v.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(st, col);
  // The byte count is taken after the text call, so it measures the UTF-8 form, and zero bytes
  // inside the value are kept.
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
  if (!p) return std::string();
  if (!valid_utf8(p, n)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::optional<std::int64_t> column_int(sqlite3_stmt* st, int col) {
  // Nothing is converted: a real 1.0 or the text "5" gives none.
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st, col);
}

// The outer optional tells whether the column type was acceptable and the inner one whether there
// is a value: NULL gives an empty inner optional, an integer gives none at all.
std::optional<std::optional<std::string>> column_opt_text(sqlite3_stmt* st, int col) {
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return std::nullopt;
  return std::optional<std::string>(column_text(st, col));
}

}  // namespace kl::db
