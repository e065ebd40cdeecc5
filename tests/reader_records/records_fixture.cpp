/*
 * Builds a reader core with test engines over a reading store on disk and puts the reader commands
 * in front of it, so that a test can call a command and then look at the rows it left. The store
 * is opened first and handed to the core, the core goes into the application state, and the
 * commands are registered last. A separate SQLite connection to the same file serves the SQL
 * helpers, while events are read from the recording sink of the base fixture.
 */
#include "reader_records/records_fixture.hpp"

#include "commands/reader/reader_commands.hpp"
#include "reader_road/stand_in.hpp"

namespace kl::testing {

void RecordsFixture::SetUp() {
  AppFixture::SetUp();
  fs::create_directories(dir_ / "data");
  auto opened = open_reading_store(reader_db_path(dir_));
  ASSERT_TRUE(opened) << opened.error();
  store_ = *opened;
  CoreOptions opts;
  opts.warm_up_pause = std::chrono::milliseconds(0);
  archive_ = std::make_shared<test::ArchiveEngine>();
  core_ = std::make_shared<ReaderCore>(
      std::vector<EnginePtr>{std::make_shared<test::RoadEngine>(), archive_}, nullptr, opts);
  core_->reading_store = store_;
  start();
  state_->reader = core_;
  register_reader_commands(dispatcher_->registry());
  ASSERT_EQ(sqlite3_open(reader_db_path(dir_).c_str(), &raw_), SQLITE_OK);
  // Waits up to five seconds for a lock held by the store's connection instead of failing at once
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(raw_, 5000);
}

// Also runs when SetUp stopped early; closing a null connection does nothing. The users of the
// store are released before the store itself.
void RecordsFixture::TearDown() {
  sqlite3_close_v2(raw_);
  raw_ = nullptr;
  dispatcher_.reset();
  state_.reset();
  core_.reset();
  store_.reset();
  AppFixture::TearDown();
}

void RecordsFixture::sql(const std::string& q) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(raw_, q.c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << (err ? err : "") << " in " << q;
}

// Answers -1 when the statement fails to prepare or gives no row, so a test should not use -1 as
// an expected stored value. SQL NULL reads as 0.
std::int64_t RecordsFixture::scalar(const std::string& q) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw_, q.c_str(), -1, &st, nullptr);
  std::int64_t v = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::string RecordsFixture::text(const std::string& q) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw_, q.c_str(), -1, &st, nullptr);
  std::string v = "<none>";
  if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_TEXT)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return v;
}

std::vector<RecordingEventSink::Event> RecordsFixture::events_named(std::string_view name) const {
  std::vector<RecordingEventSink::Event> out;
  for (auto& e : events_.events())
    if (e.name == name) out.push_back(e);
  return out;
}

}  // namespace kl::testing
