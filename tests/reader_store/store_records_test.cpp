/*
 * Tests the helpers that turn stored values into records and back: colours, path keys, day keys,
 * time stamps, JSON payloads and whole rows. The plain functions are checked against tables of
 * input and expected output. The row tests insert SQL into a fresh memory store, prepare a SELECT
 * and pass the statement to the readers, which take the columns by position. They also fix how a
 * bad value is treated, since an annotation with a bad payload is dropped while an excerpt only
 * loses its anchor.
 */
#include "reader/store/store_records.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/ids.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {
namespace {

TEST(StoreColor, Normalize) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Yellow", "yellow"}, {"red", "yellow"},  {" blue", "yellow"},  {"", "yellow"},
               {"pink", "pink"},     {"green", "green"}, {"purple", "purple"}, {"blue", "blue"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_color(c.in), c.out) << c.in;
}

TEST(StorePathKey, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:/Books/A.PDF/", "c:\\books\\a.pdf"},
      {"\\", "\\"},
      {"/", "\\"},
      {"//", ""},  // longer than one character: every trailing separator goes
      {"", ""},
      {"/Home/ÄÖ/ΣΟΦΟΣ", "\\home\\äö\\σοφος"},  // full Unicode lower-casing, final sigma included
      {"İ", "i\xCC\x87"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_path_key(c.in), c.out) << c.in;
}

TEST(StoreDayKey, Cases) {
  struct Case {
    std::int64_t day;
    const char* out;
  } cases[] = {{0, "1970-01-01"},       {19723, "2024-01-01"},   {-1, "1969-12-31"},
               {11016, "2000-02-29"},   {-719528, "0000-01-01"}, {2932896, "9999-12-31"},
               {2932897, "10000-01-01"}};
  for (const auto& c : cases) EXPECT_EQ(format_day_key(c.day), c.out) << c.day;
}

TEST(StoreRecordNumber, DistinctAcrossThreads) {
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::uint64_t> all(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread fills its own stretch of the vector, thread 1 from index 20000 to 39999, so
      // the writes never meet and need no lock.
      for (int i = 0; i < kEach; ++i) all[t * kEach + i] = store_unique_stamp();
    });
  for (auto& th : threads) th.join();
  // A set drops duplicates, so it has all 160000 entries only if no stamp was given out twice.
  EXPECT_EQ(std::set<std::uint64_t>(all.begin(), all.end()).size(), all.size());
  // The bound lies in November 2023 when read as milliseconds; a clock value in seconds would be
  // far below it.
  EXPECT_GT(now_millis(), 1700000000000);
}

TEST(StoreTimeStamp, WholeMillisecondsAndZeroBefore1970) {
  using namespace std::chrono;
  struct Case {
    system_clock::duration since;
    std::int64_t out;
  } cases[] = {
      {milliseconds(0), 0},
      {microseconds(1'999), 1},  // truncated
      {milliseconds(1'700'000'000'123), 1'700'000'000'123},
      {microseconds(-1), 0},
      {hours(-24 * 365), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(millis_since_epoch(system_clock::time_point(c.since)), c.out)
        << duration_cast<microseconds>(c.since).count();
}

TEST(StorePayload, AnnotationWrittenCompactInFieldOrder) {
  AnnotationPayload bare{"yellow", "q", std::nullopt, std::nullopt, std::nullopt};
  // An absent note is written as null, while absent rects and anchor are left out altogether.
  EXPECT_EQ(write_annotation_payload(bare), R"({"color":"yellow","quote":"q","note":null})");
  double inf = std::numeric_limits<double>::infinity();
  AnnotationPayload full{"pink", "引文", "n", std::vector<Rect>{{1.5, 2.0, inf, 4.0}},
                         TextAnchor{"a", "b", 2}};
  // JSON has no infinity, so that coordinate becomes null. Whole numbers keep a decimal point, as
  // in 2.0.
  EXPECT_EQ(write_annotation_payload(full),
            R"({"color":"pink","quote":"引文","note":"n","rects":[[1.5,2.0,null,4.0]],)"
            R"("anchor":{"prefix":"a","suffix":"b","occurrence":2}})");
  EXPECT_EQ(write_excerpt_payload({}), "{}");
  EXPECT_EQ(write_excerpt_payload({TextAnchor{"p", "s", 0}}),
            R"({"anchor":{"prefix":"p","suffix":"s","occurrence":0}})");
}

TEST(StorePayload, AnnotationReadRules) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"color":"yellow","quote":"q","note":null})", true},
      {R"(  {"color":"yellow","quote":"q"}  )", true},
      {R"({"color":"yellow","quote":"q","future":{"x":1,"x":2}})", true},  // unknown keys skipped
      {R"({"color":"yellow","quote":"q","future":1,"future":2})", true},
      {R"({"color":"a","color":"b","quote":"q"})", false},  // a field twice
      {R"({"color":"yellow","quote":"q","anchor":{"prefix":"","prefix":"","suffix":"","occurrence":1}})",
       false},
      {R"({})", false},
      {R"({"color":"yellow"})", false},
      {R"({"color":"yellow","quote":"q"} x)", false},
      {R"({"color":1,"quote":"q"})", false},
      {R"({"color":"y","quote":"q","note":5})", false},
      {R"({"color":"y","quote":"q","rects":[[1,2,3]]})", false},
      {R"({"color":"y","quote":"q","rects":[[1,2,3,4,5]]})", false},
      {R"({"color":"y","quote":"q","rects":[[1,2.5,3,4]]})", true},
      {R"({"color":"y","quote":"q","rects":[[1,"2",3,4]]})", false},
      {R"({"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b"}})", false},
      {R"({"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b","occurrence":-1}})", false},
      {R"({"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b","occurrence":1.5}})", false},
      {R"({"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b","occurrence":4294967296}})",
       false},
      {R"({"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b","occurrence":4294967295}})",
       true},
      {R"(["y","q",null,null,["a","b",3]])", true},  // field-order array form
      {R"(["y","q",null,null])", false},
      {"not json", false},
  };
  // In the object form color and quote are required, and note, rects and anchor may be missing; an
  // anchor that is given must be complete. Each rect needs exactly four numbers. The occurrence
  // has to fit 32 unsigned bits: 4294967295 passes and 4294967296 does not. The array form names
  // no fields, so it needs all five entries.
  for (const auto& c : cases)
    EXPECT_EQ(read_annotation_payload(c.text).has_value(), c.valid) << c.text;

  // The table above only checks acceptance. This reads the array form back to show that each entry
  // lands in the right field.
  auto p = read_annotation_payload(R"(["y","q","n",[[1,2,3,4]],["a","b",3]])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->note, "n");
  EXPECT_EQ(p->rects->at(0)[3], 4.0);
  EXPECT_EQ(p->anchor, (TextAnchor{"a", "b", 3}));
}

TEST(StorePayload, ExcerptReadRules) {
  // A missing anchor and a null one both read as a valid payload without an anchor, whereas an
  // incomplete anchor below makes the whole read fail.
  EXPECT_FALSE(read_excerpt_payload("{}")->anchor);
  EXPECT_FALSE(read_excerpt_payload("{\"anchor\":null}")->anchor);
  EXPECT_EQ(
      read_excerpt_payload(R"({"anchor":{"prefix":"p","suffix":"s","occurrence":1}})")->anchor,
      (TextAnchor{"p", "s", 1}));
  EXPECT_FALSE(read_excerpt_payload("nonsense"));
  EXPECT_FALSE(read_excerpt_payload(R"({"anchor":{"prefix":"p"}})"));
}

// Row mapping through real statements.
class StoreRows : public testing::Test {
 protected:
  // SetUp runs before each test, so every test gets an empty store of its own and rows do not
  // carry over.
  void SetUp() override { store = *open_memory_store(); }
  void exec(const char* sql) {
    (void)store->with([&](StoreDb& d) { ASSERT_TRUE(d.conn.exec(sql)) << sql; });
  }
  std::shared_ptr<ReadingStore> store;
};

TEST_F(StoreRows, AnnotationsWithBadPayloadOrColumnsAreLeftOut) {
  // The row an-2 lacks the required payload fields. In an-3 the text 'four' can't be converted, so
  // SQLite keeps it as text in the integer column and the reader refuses it.
  exec(R"sql(
    INSERT INTO annotation VALUES ('an-1', '/a', 'pdf', 3, '{"color":"pink","quote":"q","note":null}', 30);
    INSERT INTO annotation VALUES ('an-2', '/a', 'pdf', 4, '{}', 20);
    INSERT INTO annotation VALUES ('an-3', '/a', 'pdf', 'four', '{"color":"pink","quote":"q"}', 10);
    INSERT INTO annotation VALUES ('an-4', '/a', 'pdf', 5, '{"color":"blue","quote":"z","rects":[[1,2,3,4]]}', 5);
  )sql");
  std::vector<Annotation> rows;
  (void)store->with([&](StoreDb& d) {
    auto st = db::Statement::prepare(d.conn,
                                     "SELECT id, path, engine, position, payload, created_at FROM "
                                     "annotation ORDER BY created_at DESC");
    // The function steps through the statement itself, so it gets one that is prepared but not yet
    // stepped.
    rows = collect_annotation_rows(st->get());
  });
  // The order is by created_at, newest first, so an-1 with 30 comes before an-4 with 5.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "an-1");
  EXPECT_EQ(rows[0].color, "pink");
  EXPECT_FALSE(rows[0].note);
  EXPECT_EQ(rows[1].id, "an-4");
  EXPECT_EQ(rows[1].rects->size(), 1u);
  // The rows are the pages' Annotation records and answer in their JSON form.
  std::string json;
  write_annotation(json, rows[1]);
  // This form differs from the stored payload: it writes a missing anchor as null, where
  // write_annotation_payload leaves the field out.
  EXPECT_EQ(json,
            R"({"id":"an-4","path":"/a","engine":"pdf","position":5,"color":"blue","quote":"z",)"
            R"("note":null,"rects":[[1.0,2.0,3.0,4.0]],"anchor":null,"createdAt":5})");
}

TEST_F(StoreRows, ExcerptsKeepRowsWithBadPayloadWithoutAnchor) {
  // Of the three rows, ex-1 has a payload that is not JSON, ex-2 is whole, and ex-3 has a blob as
  // its path.
  exec(R"sql(
    INSERT INTO excerpt(id, kind, path, engine, position, quote, body, title, color, payload, created_at)
      VALUES ('ex-1', 'note', NULL, NULL, 0, '', 'b', 't', 'yellow', 'not json', 2);
    INSERT INTO excerpt(id, kind, path, engine, position, quote, body, title, color, payload, created_at)
      VALUES ('ex-2', 'quote', '/a', 'epub', 9, 'q', '', '', 'green', '{"anchor":{"prefix":"x","suffix":"y","occurrence":0}}', 1);
    INSERT INTO excerpt(id, kind, path, engine, position, quote, body, title, color, payload, created_at)
      VALUES ('ex-3', 'quote', x'41', 'epub', 9, 'q', '', '', 'green', '{}', 0);
  )sql");
  std::vector<Excerpt> rows;
  (void)store->with([&](StoreDb& d) {
    auto st = db::Statement::prepare(
        d.conn,
        "SELECT id, kind, path, engine, position, quote, body, title, color, payload, "
        "created_at FROM excerpt ORDER BY created_at DESC");
    rows = read_excerpt_rows(st->get());
  });
  // Only ex-3 is gone. The payload carries nothing but the anchor, so a bad one costs just that,
  // while a path of the wrong type costs the row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "ex-1");
  // A NULL path is allowed and reads as no path, unlike the blob in ex-3.
  EXPECT_FALSE(rows[0].path);
  EXPECT_FALSE(rows[0].anchor);
  EXPECT_EQ(rows[1].path, "/a");
  EXPECT_EQ(rows[1].anchor, (TextAnchor{"x", "y", 0}));
}

TEST_F(StoreRows, ProgressBookmarkAndDailyRows) {
  exec(R"sql(
    INSERT INTO reading_progress VALUES ('/ok', -1, 10, 5, 6, 100);
    INSERT INTO reading_progress VALUES ('/neg', 0, -10, 5, 6, 100);
    INSERT INTO bookmark VALUES ('bm-1', '/a', 1, 'l', 2);
    INSERT INTO bookmark VALUES ('bm-2', '/a', 1, x'07', 2);
    INSERT INTO reading_daily VALUES ('2024-01-01', 60);
  )sql");
  (void)store->with([&](StoreDb& d) {
    auto p = db::Statement::prepare(d.conn,
                                    "SELECT path, position, size, mtime, last_opened, percent FROM "
                                    "reading_progress ORDER BY path DESC");
    // Descending order puts /ok before /neg, so the good row is read first and the refused one
    // second.
    ASSERT_EQ(p->step(), SQLITE_ROW);
    auto ok = read_progress_row(p->get());
    ASSERT_TRUE(ok);
    // A position may be negative, but a size may not, as the next row shows.
    EXPECT_EQ(ok->position, -1);
    EXPECT_EQ(ok->size, 10u);
    EXPECT_EQ(ok->percent, 100);
    ASSERT_EQ(p->step(), SQLITE_ROW);
    EXPECT_FALSE(read_progress_row(p->get()));  // negative size

    auto b = db::Statement::prepare(
        d.conn, "SELECT id, path, position, label, created_at FROM bookmark ORDER BY id");
    ASSERT_EQ(b->step(), SQLITE_ROW);
    EXPECT_EQ(read_bookmark_row(b->get())->label, "l");
    ASSERT_EQ(b->step(), SQLITE_ROW);
    auto bad = read_bookmark_row(b->get());
    ASSERT_FALSE(bad);
    // The blob x'07' keeps its type in the TEXT column. The error has to name the column, so that
    // a bad row can be traced.
    EXPECT_NE(bad.error().find("label"), std::string::npos);

    auto day = db::Statement::prepare(d.conn, "SELECT day, seconds FROM reading_daily");
    ASSERT_EQ(day->step(), SQLITE_ROW);
    EXPECT_EQ(*read_daily_row(day->get()),
              (std::pair<std::string, std::int64_t>{"2024-01-01", 60}));
  });
}

}  // namespace
}  // namespace kl
