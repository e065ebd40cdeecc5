/*
 * Tests how the reading database is moved, opened and replaced by a memory store on failure, then
 * the thumbnail cache, the check whether a path was opened in the reader, and the counts by
 * percent. Startup tests work on real files in a temporary folder and look at the outcome through
 * the store, a second SQLite connection or the sqlite3 program. The thumbnail and percent tests
 * use a memory store. Rows and schema changes that the store's own functions would not make are
 * written as SQL inside ReadingStore::with, which hands the callback the open connection.
 */
#include "reader/store/reading_store.hpp"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/store/store_records.hpp"
#include "test_util.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A plain connection of our own, as another program would open the file.
struct RawDb {
  sqlite3* db = nullptr;
  explicit RawDb(const fs::path& p) { sqlite3_open(p.c_str(), &db); }
  ~RawDb() { sqlite3_close_v2(db); }
  // ASSERT_EQ leaves only this function when the SQL fails; the calling test is marked as failed
  // but runs on.
  void exec(const std::string& sql) const {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql;
  }
  std::int64_t scalar(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // A failed prepare or a query without rows gives -1, which no COUNT can return, so a broken
    // query can't pass for an empty table.
    std::int64_t v = -1;
    if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    // Finalizing a null statement does nothing, so the failed prepare needs no branch of its own.
    sqlite3_finalize(st);
    return v;
  }
};

// Runs the sqlite3 program through a shell, so SQL with spaces must be quoted inside args. Its
// error output is folded into the returned text and shows up in a failed comparison. If the pipe
// can't be opened the result is empty.
std::string run_cli(const std::string& args) {
  std::string out;
  FILE* p = ::popen(("/usr/bin/sqlite3 " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::set<std::string> schema_names(ReadingStore& s, const char* type) {
  std::set<std::string> names;
  (void)s.with([&](StoreDb& d) {
    // The NOT LIKE leaves out SQLite's own objects, such as the automatic index behind a TEXT
    // PRIMARY KEY, which would otherwise upset the comparison with kIndexes.
    auto st = db::Statement::prepare(
        d.conn, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    st->bind_text(1, type);
    while (st->step() == SQLITE_ROW) names.insert(*db::column_text(st->get(), 0));
  });
  return names;
}

// The tests compare these sets for equality, so a table or index added to the store has to be
// added here as well.
const std::set<std::string> kTables = {"reading_progress", "bookmark", "reading_daily",
                                       "annotation",       "excerpt",  "thumb_cache"};
const std::set<std::string> kIndexes = {"idx_progress_last_opened", "idx_progress_percent",
                                        "idx_bookmark_path",        "idx_annotation_path",
                                        "idx_excerpt_path",         "idx_excerpt_created"};

TEST(ReadingStoreOpen, FirstStartCreatesFolderFileTablesAndIndexes) {
  TempDir t;
  fs::path dbp = reader_db_path(t.path());
  auto opened = open_store_at_startup(dbp);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->warning);
  EXPECT_FALSE(opened->store->in_memory());
  EXPECT_TRUE(fs::is_regular_file(dbp));
  EXPECT_EQ(schema_names(*opened->store, "table"), kTables);
  EXPECT_EQ(schema_names(*opened->store, "index"), kIndexes);
  std::string mode;
  (void)opened->store->with([&](StoreDb& d) {
    // Both settings are asked for on the store's own connection. WAL mode is recorded in the file,
    // but synchronous belongs to a connection, so another one could not see what the store chose.
    auto st = db::Statement::prepare(d.conn, "PRAGMA journal_mode");
    ASSERT_EQ(st->step(), SQLITE_ROW);
    mode = *db::column_text(st->get(), 0);
    auto sync = db::Statement::prepare(d.conn, "PRAGMA synchronous");
    ASSERT_EQ(sync->step(), SQLITE_ROW);
    EXPECT_EQ(*db::column_int(sync->get(), 0), 1);  // NORMAL
  });
  EXPECT_EQ(mode, "wal");
}

// Builds reader.db at the older place (directly in the data folder), in WAL mode with its
// last transactions still in the -wal file and no -shm, holding `thumbs` thumbnail rows.
void make_older_db(const fs::path& data_dir, int thumbs) {
  fs::path p = data_dir / "reader.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  int off = 0;
  // Closing the last connection would normally copy the -wal content into the main file and delete
  // the -wal. Switching that off leaves the rows where the move test needs them; `off` only
  // receives the resulting setting.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
  // Without wal_autocheckpoint=0 SQLite would checkpoint by itself once the -wal file reached its
  // page limit, and rows would end up in the main file before the close.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db,
               "CREATE TABLE reading_progress (path TEXT PRIMARY KEY, position INTEGER NOT NULL, "
               "size INTEGER "
               "NOT NULL, mtime INTEGER NOT NULL, last_opened INTEGER NOT NULL, percent INTEGER "
               "NOT NULL DEFAULT 0);"
               "CREATE TABLE thumb_cache (doc_id TEXT NOT NULL, page INTEGER NOT NULL, size "
               "INTEGER NOT NULL,"
               " mtime INTEGER NOT NULL, mime TEXT NOT NULL, data BLOB NOT NULL, created_at "
               "INTEGER NOT NULL,"
               " PRIMARY KEY (doc_id, page));"
               "INSERT INTO reading_progress VALUES ('/books/a.pdf', 7, 100, 5, 9, 42);",
               nullptr, nullptr, nullptr);
  // One transaction around the loop makes the inserts a single commit instead of one for each row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO thumb_cache VALUES ('d1', ?1, 1, 1, 'image/png', x'00', ?2)",
                     -1, &st, nullptr);
  for (int i = 0; i < thumbs; ++i) {
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_int(st, 2, i);  // created_at grows with the page: the newest are the last pages
    sqlite3_step(st);
    // The reset lets the same statement run again with the next pair of values.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  // The -shm file is only an index into the -wal file, and SQLite rebuilds it at the next open, so
  // no rows are lost here.
  fs::remove(data_dir / "reader.db-shm");
  // Checks the setup itself: with an empty or absent -wal file the test of the move would prove
  // nothing about rows that live only there.
  ASSERT_TRUE(fs::exists(data_dir / "reader.db-wal"));
  ASSERT_GT(fs::file_size(data_dir / "reader.db-wal"), 0u);
}

TEST(ReadingStoreOpen, OlderDatabaseMovesIntoDataAndIsTrimmed) {
  TempDir t;
  make_older_db(t.path(), 3000);

  // The move has to come before the store is opened. Once data/reader.db exists nothing is moved,
  // so opening first would leave the old rows behind.
  move_older_reader_db(t.path());
  EXPECT_FALSE(fs::exists(t.path() / "reader.db"));
  EXPECT_FALSE(fs::exists(t.path() / "reader.db-wal"));
  EXPECT_TRUE(fs::exists(t.path() / "data" / "reader.db"));
  EXPECT_TRUE(fs::exists(t.path() / "data" / "reader.db-wal"));
  EXPECT_FALSE(fs::exists(t.path() / "data" / "reader.db-shm"));  // the move creates none

  {
    // The inner block drops the store before the file is examined, so the checks below see what
    // was left on disk and not the state of a live connection.
    auto opened = open_store_at_startup(reader_db_path(t.path()));
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_FALSE(opened->warning);
  }
  fs::path dbp = reader_db_path(t.path());
  std::string schema = run_cli(dbp.string() + " .schema");
  // The older file had only reading_progress and thumb_cache. The other tables and the indexes
  // must have been added by opening it.
  for (const auto& name : kTables)
    EXPECT_NE(schema.find("CREATE TABLE " + name), std::string::npos) << name;
  for (const auto& name : kIndexes)
    EXPECT_NE(schema.find("CREATE INDEX " + name), std::string::npos) << name;
  EXPECT_EQ(run_cli(dbp.string() + " 'PRAGMA journal_mode'"), "wal\n");

  RawDb raw(dbp);
  // The rows that were only in the -wal file came along with it.
  EXPECT_EQ(raw.scalar("SELECT position FROM reading_progress WHERE path = '/books/a.pdf'"), 7);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM thumb_cache"), 2048);
  // The rows had created_at 0 to 2999. Keeping the newest 2048 removes 0 to 951, so the smallest
  // one left is 952.
  EXPECT_EQ(raw.scalar("SELECT MIN(created_at) FROM thumb_cache"), 3000 - 2048);
}

TEST(ReadingStoreOpen, NothingMovesWhenDataAlreadyHoldsADatabase) {
  TempDir t;
  fs::create_directories(t.path() / "data");
  write_file(t.path() / "reader.db", "old");
  write_file(t.path() / "reader.db-wal", "oldwal");
  // An empty file is enough to count as a database already in place: what decides is that the file
  // exists, not what it holds.
  write_file(t.path() / "data" / "reader.db", "");
  move_older_reader_db(t.path());
  EXPECT_EQ(read_file(t.path() / "reader.db"), "old");
  EXPECT_EQ(read_file(t.path() / "reader.db-wal"), "oldwal");
  EXPECT_EQ(read_file(t.path() / "data" / "reader.db"), "");
  EXPECT_FALSE(fs::exists(t.path() / "data" / "reader.db-wal"));
}

TEST(ReadingStoreOpen, CompanionsStayWhenTheMainFileCannotMove) {
  TempDir t;
  write_file(t.path() / "reader.db", "main");
  write_file(t.path() / "reader.db-wal", "wal");
  write_file(t.path() / "reader.db-shm", "shm");
  std::vector<std::string> tried;
  // The callback takes the place of the rename, so the test can make it fail without a real locked
  // file. The list of names shows which moves were tried and in what order.
  move_older_reader_db(t.path(), [&](const fs::path& from, const fs::path&, std::error_code& ec) {
    tried.push_back(from.filename().string());
    ec = std::make_error_code(std::errc::device_or_resource_busy);
  });
  // The main file goes first, and after its failure the companions are not even tried. A -wal file
  // parted from its main file would take the newest commits with it.
  EXPECT_EQ(tried, std::vector<std::string>{"reader.db"});
  for (const char* n : {"reader.db", "reader.db-wal", "reader.db-shm"})
    EXPECT_TRUE(fs::exists(t.path() / n)) << n;
  // The target folder is created before the first move is tried, so it remains, empty, after the
  // failure.
  EXPECT_TRUE(fs::is_directory(t.path() / "data"));
  EXPECT_TRUE(fs::is_empty(t.path() / "data"));
}

TEST(ReadingStoreOpen, AFailedCompanionMoveDoesNotStopTheNext) {
  TempDir t;
  // Each file holds its own name as text, so the checks below can tell which file arrived where.
  for (const char* n : {"reader.db", "reader.db-wal", "reader.db-shm"}) write_file(t.path() / n, n);
  move_older_reader_db(t.path(),
                       [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                         // Only the -wal move fails. The -shm file is still moved after it, and
                         // the -wal file stays whole at the old place.
                         if (from.filename() == "reader.db-wal")
                           ec = std::make_error_code(std::errc::device_or_resource_busy);
                         else
                           fs::rename(from, to, ec);
                       });
  EXPECT_EQ(read_file(t.path() / "data" / "reader.db"), "reader.db");
  EXPECT_EQ(read_file(t.path() / "data" / "reader.db-shm"), "reader.db-shm");
  EXPECT_EQ(read_file(t.path() / "reader.db-wal"), "reader.db-wal");
}

TEST(ReadingStoreOpen, GarbageFileFallsBackToMemoryAndIsLeftUntouched) {
  TempDir t;
  fs::path dbp = reader_db_path(t.path());
  fs::create_directories(dbp.parent_path());
  std::string garbage;
  // The bytes start 7, 138, 13 and so do not form an SQLite header. They come from a fixed
  // formula, which lets the test compare the file byte for byte afterwards.
  for (int i = 0; i < 8192; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  write_file(dbp, garbage);

  // The capture has to enclose the open call, since the warning is printed during it and is
  // checked together with the returned one.
  testing::internal::CaptureStderr();
  auto opened = open_store_at_startup(dbp);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->store->in_memory());
  ASSERT_TRUE(opened->warning);
  std::string expected = "阅读域数据库打开失败（\"" + dbp.string() +
                         "\"），本次进度/书签不落盘（内存模式）· file is not a database";
  EXPECT_EQ(*opened->warning, expected);
  // The printed line is the returned warning with a prefix and a line end, so a change of wording
  // must keep both the same.
  EXPECT_EQ(err, "[tl-reader] " + expected + "\n");
  EXPECT_EQ(read_file(dbp), garbage);
  // The memory store that stands in for the bad file has the full set of tables, so callers can
  // use it like a store on disk.
  EXPECT_EQ(schema_names(*opened->store, "table"), kTables);
}

TEST(ReadingStoreOpen, DatabaseLockedBeyondTheBusyTimeoutFallsBackToMemory) {
  TempDir t;
  fs::path dbp = reader_db_path(t.path());
  fs::create_directories(dbp.parent_path());
  RawDb other(dbp);
  // CREATE TABLE commits on its own and makes this a real database. The transaction after it stays
  // open and holds the exclusive lock, so the store can't get in while `other` keeps it.
  other.exec("CREATE TABLE x(a); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);");
  testing::internal::CaptureStderr();
  auto opened = open_store_at_startup(dbp);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->store->in_memory());
  // A locked file ends like a damaged one, in a memory store with a warning and not in an error.
  // The text of SQLite's message tells the two apart.
  ASSERT_TRUE(opened->warning);
  EXPECT_NE(opened->warning->find("database is locked"), std::string::npos) << *opened->warning;
  other.exec("ROLLBACK");
}

TEST(ReadingStoreOpen, OlderDatabaseWithoutExcerptGainsItAndKeepsRows) {
  TempDir t;
  fs::path dbp = reader_db_path(t.path());
  fs::create_directories(dbp.parent_path());
  {
    RawDb raw(dbp);
    raw.exec(
        "CREATE TABLE bookmark (id TEXT PRIMARY KEY, path TEXT NOT NULL, position INTEGER NOT "
        "NULL, label TEXT NOT "
        "NULL, created_at INTEGER NOT NULL); INSERT INTO bookmark VALUES ('bm-1', '/a', 3, 'x', "
        "11);");
  }
  // The first run adds what the older file lacks. The second finds everything there and must
  // neither fail nor change the schema.
  for (int run = 0; run < 2; ++run) {
    auto opened = open_store_at_startup(dbp);
    ASSERT_TRUE(opened && !opened->warning);
    EXPECT_EQ(schema_names(*opened->store, "table"), kTables);
    EXPECT_EQ(schema_names(*opened->store, "index"), kIndexes);
  }
  RawDb raw(dbp);
  // One count over all three columns gives 1 only if the row survived with its values unchanged
  // and was not doubled.
  EXPECT_EQ(
      raw.scalar(
          "SELECT COUNT(*) FROM bookmark WHERE id = 'bm-1' AND position = 3 AND created_at = 11"),
      1);
}

TEST(ReadingStoreOpen, MemoryStoreKeepsNothingForTheNextRun) {
  auto a = open_memory_store();
  ASSERT_TRUE(a);
  (void)(*a)->with(
      [](StoreDb& d) { (void)d.conn.exec("INSERT INTO reading_daily VALUES ('2024-01-01', 5)"); });
  // The first store is still open here, so the test also shows that two memory stores do not share
  // one database.
  auto b = open_memory_store();
  // Starting from -1 keeps the test from passing if the callback is not run.
  std::int64_t n = -1;
  (void)(*b)->with([&](StoreDb& d) {
    auto st = db::Statement::prepare(d.conn, "SELECT COUNT(*) FROM reading_daily");
    st->step();
    n = *db::column_int(st->get(), 0);
  });
  EXPECT_EQ(n, 0);
}

TEST(ReadingStoreWarning, PathIsQuotedWithEscapes) {
  EXPECT_EQ(quote_path_text("/a/b"), "\"/a/b\"");
  // Backslash and quote each gain a backslash: C:\x"y becomes "C:\\x\"y" with the outer quotes.
  EXPECT_EQ(quote_path_text("C:\\x\"y"), "\"C:\\\\x\\\"y\"");
  EXPECT_EQ(quote_path_text("a\nb\x01"), "\"a\\nb\\u{1}\"");
  // The byte FF can't occur in UTF-8, so it is written as \xFF, while the valid character before
  // it stays readable.
  EXPECT_EQ(quote_path_text("书\xff"), "\"书\\xFF\"");
}

// ---- thumbnails ----

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  // The braces select the vector's iterator constructor, which turns each int into a byte, so
  // callers can write plain numbers.
  return {v.begin(), v.end()};
}

TEST(ReadingStoreThumbs, PutThenGetMatchesOnlyTheSameFileState) {
  auto s = *open_memory_store();
  auto png = bytes({1, 2, 3});
  ASSERT_TRUE(store_put_thumb(*s, "d00000000000000aa", 1, 100, 5000, "image/png", png));
  // The result has two layers: the outer one says whether the query worked, the inner one whether
  // there is a matching row. A miss is therefore a success with an empty inside.
  auto hit = store_get_thumb(*s, "d00000000000000aa", 1, 100, 5000);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->mime, "image/png");
  EXPECT_EQ((*hit)->data, png);
  EXPECT_FALSE(*store_get_thumb(*s, "d00000000000000aa", 2, 100, 5000));

  // Another mtime: none, and the stale row is gone even for the old state.
  EXPECT_FALSE(*store_get_thumb(*s, "d00000000000000aa", 1, 100, 5001));
  EXPECT_FALSE(*store_get_thumb(*s, "d00000000000000aa", 1, 100, 5000));
}

TEST(ReadingStoreThumbs, UpsertReplacesAndEmptyImageRoundTrips) {
  auto s = *open_memory_store();
  ASSERT_TRUE(store_put_thumb(*s, "d1", 3, 1, 1, "image/png", bytes({9})));
  // The same document and page hit the primary key, so this write replaces the row along with its
  // size, mtime and type. The empty image must come back as a hit with no bytes, not as a miss.
  ASSERT_TRUE(store_put_thumb(*s, "d1", 3, 2, 2, "image/jpeg", {}));
  auto hit = *store_get_thumb(*s, "d1", 3, 2, 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->mime, "image/jpeg");
  EXPECT_TRUE(hit->data.empty());
}

TEST(ReadingStoreThumbs, RowWhoseDataIsNotABlobIsNoHit) {
  // SQLite does not force a value into the declared column type, so the text 'text' is stored as
  // text in the BLOB column. The insert below relies on that.
  auto s = *open_memory_store();
  (void)s->with([](StoreDb& d) {
    (void)d.conn.exec("INSERT INTO thumb_cache VALUES ('d1', 1, 1, 1, 'image/png', 'text', 1)");
  });
  EXPECT_FALSE(*store_get_thumb(*s, "d1", 1, 1, 1));
}

TEST(ReadingStoreThumbs, EveryWriteTrimsToTheNewestRows) {
  // The rows are inserted by SQL with pages and created_at from 0 to 2999. That goes past
  // store_put_thumb, so the table can stand above the limit until the put below trims it.
  auto s = *open_memory_store();
  (void)s->with([](StoreDb& d) {
    (void)d.conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO thumb_cache SELECT 'old', i, 1, 1, 'image/png', x'00', i FROM n");
  });
  ASSERT_TRUE(store_put_thumb(*s, "new", 1, 1, 1, "image/png", bytes({1})));
  std::int64_t count = 0, min_page = 0;
  (void)s->with([&](StoreDb& d) {
    auto st = db::Statement::prepare(
        d.conn, "SELECT COUNT(*), MIN(page) FROM thumb_cache WHERE doc_id = 'old'");
    st->step();
    count = *db::column_int(st->get(), 0);
    min_page = *db::column_int(st->get(), 1);
  });
  EXPECT_EQ(count, 2047);  // the new row is the newest of the 2048
  // With one of the 2048 places taken by the new row, the old pages 953 to 2999 remain, which
  // makes 953 the smallest.
  EXPECT_EQ(min_page, 3000 - 2047);
  EXPECT_TRUE(*store_get_thumb(*s, "new", 1, 1, 1));
}

TEST(ReadingStoreThumbs, PoisonedStoreFails) {
  auto s = *open_memory_store();
  s->poison_for_test();
  // A poisoned store has to give an error. An empty hit would look like a plain cache miss and
  // hide the failure.
  auto r = store_get_thumb(*s, "d1", 1, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kReadingStorePoisoned);
  EXPECT_FALSE(store_put_thumb(*s, "d1", 1, 1, 1, "image/png", {}));
}

// ---- write guard and counts ----

void put_progress(ReadingStore& s, const std::string& path, std::int64_t percent) {
  (void)s.with([&](StoreDb& d) {
    // On a known path the upsert changes only the percent and keeps the row, so a test can call
    // this again for the same path.
    auto st = db::Statement::prepare(d.conn,
                                     "INSERT INTO reading_progress(path, position, size, mtime, "
                                     "last_opened, percent) VALUES (?1, 0, 0, 0, 0, ?2) "
                                     "ON CONFLICT(path) DO UPDATE SET percent = excluded.percent");
    st->bind_text(1, path);
    st->bind_int(2, percent);
    st->step();
  });
}

TEST(ReadingStoreGuard, MatchesByPathKey) {
  auto s = *open_memory_store();
  put_progress(*s, "D:\\Docs\\Report.pdf", 10);
  put_progress(*s, "/home/u/Книга.EPUB", 10);
  // The cases cover letter case beyond ASCII, either kind of slash and a trailing separator. A
  // mere beginning of a stored path does not match, and neither does the empty path.
  struct Case {
    const char* path;
    bool opened;
  } cases[] = {
      {"d:/docs/report.PDF", true},   {"D:\\Docs\\Report.pdf\\", true},
      {"D:\\Docs\\Report.pd", false}, {"/HOME/U/книга.epub/", true},
      {"/home/u/other.epub", false},  {"", false},
  };
  for (const auto& c : cases) {
    auto r = path_opened_in_reader(*s, c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.opened) << c.path;
  }
}

TEST(ReadingStoreGuard, FollowsLaterWritesOfThisAndOtherConnections) {
  TempDir t;
  fs::path dbp = reader_db_path(t.path());
  auto s = open_store_at_startup(dbp)->store;
  // Asking once before any write makes the later answers depend on changes being followed, not on
  // a first load that happens to come after them.
  EXPECT_FALSE(*path_opened_in_reader(*s, "/x/A.txt"));
  put_progress(*s, "/x/a.txt", 0);
  EXPECT_TRUE(*path_opened_in_reader(*s, "/x/A.txt"));
  // Rename and delete through this connection.
  (void)s->with(
      [](StoreDb& d) { (void)d.conn.exec("UPDATE reading_progress SET path = '/y/b.txt'"); });
  EXPECT_FALSE(*path_opened_in_reader(*s, "/x/A.txt"));
  EXPECT_TRUE(*path_opened_in_reader(*s, "/Y/B.txt"));
  // A REPLACE of the same path keeps it known.
  (void)s->with([](StoreDb& d) {
    (void)d.conn.exec("INSERT OR REPLACE INTO reading_progress VALUES ('/y/b.txt', 1, 1, 1, 1, 1)");
  });
  EXPECT_TRUE(*path_opened_in_reader(*s, "/Y/B.txt"));
  // Another program commits to the same file.
  {
    // This connection does not share the store's own key objects, so its commit can't update them.
    // The store has to notice the change in the file by itself.
    RawDb other(dbp);
    other.exec(
        "DELETE FROM reading_progress; INSERT INTO reading_progress VALUES ('/z/C.md', 1, 1, 1, 1, "
        "1)");
  }
  EXPECT_FALSE(*path_opened_in_reader(*s, "/y/b.txt"));
  EXPECT_TRUE(*path_opened_in_reader(*s, "/z/c.md"));
  // The file's schema holds none of the connection's own key objects.
  std::string schema = run_cli(dbp.string() + " .schema");
  // Key objects written into the file's schema would be met by every program that opens it, so
  // they must not appear there.
  EXPECT_EQ(schema.find("reading_path_keys"), std::string::npos);
}

TEST(ReadingStoreGuard, IndexAgreesWithAFullScan) {
  auto s = *open_memory_store();
  const char* stored[] = {"C:/Books/A.PDF", "/x/Σίσυφος", "/y/İstanbul.txt", "/z/", "\\",
                          "/MiXeD/CaSe.Md"};
  for (const char* p : stored) put_progress(*s, p, 1);
  // The probes include Turkish İ, which lower-cases to i plus a combining dot: the probe with the
  // dot matches /y/İstanbul.txt and the one with a plain i does not.
  const char* probes[] = {
      "c:\\books\\a.pdf", "/X/ΣΊΣΥΦΟΣ", "/y/i̇stanbul.txt", "/y/istanbul.txt", "/z", "\\", "/",
      "/mixed/case.md/",  "/nothing"};
  for (const char* probe : probes) {
    std::string key = reading_path_key(probe);
    bool scanned = false;
    // The plain loop over reading_path_key is the reference for the lookup. An empty key is ruled
    // out, so a path that reduces to nothing matches no row.
    for (const char* p : stored) scanned = scanned || (!key.empty() && reading_path_key(p) == key);
    EXPECT_EQ(*path_opened_in_reader(*s, probe), scanned) << probe;
  }
}

TEST(ReadingStoreGuard, RowsGoneBehindTheTriggersBackDoNotCount) {
  auto s = *open_memory_store();
  put_progress(*s, "/a/b", 1);
  // This first question makes the key known before the table is dropped. DROP TABLE fires no
  // delete triggers and takes the table's triggers with it, so the key could otherwise survive its
  // row.
  ASSERT_TRUE(*path_opened_in_reader(*s, "/A/B"));
  (void)s->with([](StoreDb& d) {
    (void)d.conn.exec("DROP TABLE reading_progress;");
    (void)d.conn.exec(
        "CREATE TABLE reading_progress (path TEXT PRIMARY KEY, position INTEGER NOT NULL, size "
        "INTEGER NOT NULL,"
        " mtime INTEGER NOT NULL, last_opened INTEGER NOT NULL, percent INTEGER NOT NULL DEFAULT "
        "0)");
  });
  EXPECT_FALSE(*path_opened_in_reader(*s, "/A/B"));
  put_progress(*s, "/c/d", 1);  // the re-created table is followed again
  EXPECT_TRUE(*path_opened_in_reader(*s, "/C/D"));
  // A second write shows that following goes on after the table was picked up again, and not just
  // for the first row.
  put_progress(*s, "/e/f", 1);
  EXPECT_TRUE(*path_opened_in_reader(*s, "/E/F"));
}

TEST(ReadingStoreGuard, NonTextPathsAreSkipped) {
  // The blob x'3132' holds the bytes of the text 12, so it would match the probe if blobs were
  // read as text. SQLite accepts NULL in a TEXT primary key, so the second row is stored too.
  auto s = *open_memory_store();
  (void)s->with([](StoreDb& d) {
    (void)d.conn.exec(
        "INSERT INTO reading_progress VALUES (x'3132', 0, 0, 0, 0, 0); INSERT INTO "
        "reading_progress VALUES (NULL, 0, 0, 0, 0, 0);");
  });
  EXPECT_FALSE(*path_opened_in_reader(*s, "12"));
}

TEST(ReadingStoreGuard, UnreadableHistoryCountsAsOpened) {
  auto s = *open_memory_store();
  (void)s->with([](StoreDb& d) { (void)d.conn.exec("DROP TABLE reading_progress"); });
  testing::internal::CaptureStderr();
  auto r = path_opened_in_reader(*s, "/a");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // When the history can't be read the answer is yes and not an error, because the guard refuses
  // the export in doubt.
  EXPECT_TRUE(*r);
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves SQLite's own message open.
  EXPECT_EQ(err.rfind("[tl-reader] 查阅读记录失败（按「打开过」处理，拒绝导出）：", 0), 0u) << err;
}

TEST(ReadingStoreGuard, PoisonedStoreFails) {
  auto s = *open_memory_store();
  s->poison_for_test();
  // Unlike an unreadable table, a poisoned store is passed on as an error.
  EXPECT_FALSE(path_opened_in_reader(*s, "/a"));
}

TEST(ReadingStoreCounts, PercentBands) {
  auto s = *open_memory_store();
  put_progress(*s, "/a", 100);
  put_progress(*s, "/b", 99);
  put_progress(*s, "/c", 1);
  put_progress(*s, "/d", 0);
  (void)s->with([](StoreDb& d) {
    // The lower bound is excluded and the upper one included: 99 to INT64_MAX counts only 100, and
    // 0 to 99 counts 1 and 99 but not 0.
    EXPECT_EQ(count_progress_in_band(d.conn, 99, INT64_MAX), 1);
    EXPECT_EQ(count_progress_in_band(d.conn, 0, 99), 2);
    (void)d.conn.exec("DROP TABLE reading_progress");
    // A missing table counts as no rows, so callers get 0 and no error.
    EXPECT_EQ(count_progress_in_band(d.conn, 0, 99), 0);
  });
}

}  // namespace
}  // namespace kl
