// Owning handles for a SQLite connection and a prepared statement, with the few
// bind and column helpers the store needs. Every statement that carries a value
// binds it; no SQL text is ever assembled from data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

namespace kl::db {

// The database error as SQLite words it (the connection's last message).
using DbError = std::string;
template <typename T>
using DbResult = std::expected<T, DbError>;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();
  DbError last_error() const;

  // Runs a fixed batch of statements that carries no values (schema, pragmas).
  DbResult<void> exec(const char* sql);

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(st_);
      st_ = std::exchange(o.st_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(st_); }

  static DbResult<Statement> prepare(const Connection& c, std::string_view sql);

  sqlite3_stmt* get() const { return st_; }

  // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...).
  bool bind_text(int i, std::string_view v);
  bool bind_int(int i, std::int64_t v);
  bool bind_blob(int i, std::span<const std::uint8_t> v);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(st_); }

  // Runs a statement that writes and returns no rows. Another process holding the database
  // (a second instance, klctl, the sqlite3 shell) can outlast the connection's busy timeout,
  // and SQLite answers some lock conflicts at once without consulting it; such a write is
  // reset and tried again a few times before it fails with the database's error.
  DbResult<void> run_write(const Connection& c);

 private:
  explicit Statement(sqlite3_stmt* st) : st_(st) {}
  sqlite3_stmt* st_ = nullptr;
};

// Typed column reads that refuse values of another SQLite storage class, so an integer is
// never read as text nor text as an integer.
std::optional<std::string> column_text(sqlite3_stmt* st, int col);
std::optional<std::int64_t> column_int(sqlite3_stmt* st, int col);
// Text or NULL: nullopt inside means NULL; the outer optional fails on any other class.
std::optional<std::optional<std::string>> column_opt_text(sqlite3_stmt* st, int col);

}  // namespace kl::db
