#include "reader/store/sqlite_handle.hpp"

#include <chrono>
#include <thread>

#include "base/utf8.hpp"

namespace kl::db {

void Connection::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbError Connection::last_error() const {
  if (!db_) return "out of memory";
  return sqlite3_errmsg(db_);
}

DbResult<void> Connection::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    DbError e = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

DbResult<Statement> Statement::prepare(const Connection& c, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(c.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(c.last_error());
  }
  return Statement(st);
}

bool Statement::bind_text(int i, std::string_view v) {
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

DbResult<void> Statement::run_write(const Connection& c) {
  // Busy and locked are the two conflicts another connection causes; every other code is
  // final. The pauses add up to about 1.5 s on top of each attempt's busy timeout.
  constexpr int kAttempts = 6;
  for (int attempt = 0;; ++attempt) {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
      sqlite3_reset(st_);
      return {};
    }
    const int primary = rc & 0xFF;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || attempt + 1 >= kAttempts) {
      DbError e = c.last_error();
      sqlite3_reset(st_);
      return std::unexpected(std::move(e));
    }
    sqlite3_reset(st_);
    std::this_thread::sleep_for(std::chrono::milliseconds(25 << attempt));
  }
}

std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(st, col);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
  if (!p) return std::string();
  // SQLite keeps whatever bytes were stored in a TEXT value; a record field is UTF-8 text,
  // so a value that is not well-formed UTF-8 fails the column like a value of another type.
  if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n))) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::optional<std::int64_t> column_int(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st, col);
}

std::optional<std::optional<std::string>> column_opt_text(sqlite3_stmt* st, int col) {
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return std::nullopt;
  return std::optional<std::string>(column_text(st, col));
}

}  // namespace kl::db
