// Reading progress, recent files and reading statistics through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>

#include "reader/store/reading_records.hpp"
#include "reader/store/store_records.hpp"
#include "reader_records/records_fixture.hpp"

namespace kl {
namespace {

using nlohmann::json;
using testing::RecordsFixture;

// The fixed size 1000 and mtime 5 reappear in the exact reply text that
// TwoSavesLeaveOneRowAndTwoEvents compares, so a change here must be made there too. The default
// of 10 percent keeps a row inside the in-progress band.
json progress_arg(const std::string& path, std::int64_t position, std::int64_t last_opened,
                  std::int64_t percent = 10) {
  return json{{"progress",
               {{"path", path},
                {"position", position},
                {"size", 1000},
                {"mtime", 5},
                {"lastOpened", last_opened},
                {"percent", percent}}}};
}

class ProgressTest : public RecordsFixture {};

// The path is the key, so the second save overwrites the first: position 3 becomes 9 and
// lastOpened 100 becomes 200. The percent of 150 comes back as it was sent, not cut to 100.
TEST_F(ProgressTest, TwoSavesLeaveOneRowAndTwoEvents) {
  EXPECT_EQ(ok("reader_save_progress", progress_arg("/b/a.pdf", 3, 100).dump()), nullptr);
  EXPECT_EQ(ok("reader_save_progress", progress_arg("/b/a.pdf", 9, 200, 150).dump()), nullptr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM reading_progress"), 1);
  // The raw reply text is compared instead of parsed JSON, which pins the order of the keys as
  // well as their values.
  EXPECT_EQ(
      call("reader_get_progress", R"({"path":"/b/a.pdf"})").json,
      R"({"path":"/b/a.pdf","position":9,"size":1000,"mtime":5,"lastOpened":200,"percent":150})");
  // An overwriting save emits its event just as a first save does, hence two events for one row.
  auto events = events_named("reader://progress-changed");
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) {
    // The payload is JSON, so the path arrives as a quoted string.
    EXPECT_EQ(e.payload, "\"/b/a.pdf\"");
    EXPECT_FALSE(e.target);  // every window
  }
}

// A path counts as an archive member when both sides of its first "::" are non-empty. In
// "a.zip::b.zip::c.pdf" the split gives "a.zip" and "b.zip::c.pdf", so nested archives are refused
// by the same rule.
TEST_F(ProgressTest, ArchiveMembersGetNoProgress) {
  for (const char* member : {"book.zip::a.pdf", "a.zip::b.zip::c.pdf"}) {
    Reply r = call("reader_save_progress", progress_arg(member, 1, 1).dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.json,
        R"({"kind":"generic","title":"无法打开该文件","message":"压缩包内的文件不记进度 / 书签 / 标注 / 摘录"})");
  }
  // Not members: one side of the first "::" is empty.
  for (const char* plain : {"::ch1.pdf", "a.zip::", "::a.zip::c.pdf"})
    EXPECT_EQ(ok("reader_save_progress", progress_arg(plain, 1, 1).dump()), nullptr) << plain;
  // The second condition is needed because the accepted path "::a.zip::c.pdf" also matches the
  // first pattern and would otherwise be counted as a member.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM reading_progress WHERE path LIKE '%.zip::%.pdf' AND path "
                   "NOT LIKE '::%'"),
            0);
  // One event for each of the three accepted paths; the two refused saves added none.
  EXPECT_EQ(events_named("reader://progress-changed").size(), 3u);
  // Reading progress for a member is not an error, unlike saving it: the answer is null, as for a
  // file that was never opened.
  EXPECT_EQ(ok("reader_get_progress", R"({"path":"book.zip::a.pdf"})"), nullptr);
}

TEST_F(ProgressTest, RecentFilesAreCappedAtFiftyNewestFirst) {
  // Eighty rows go in straight through SQL, numbered 0 to 79, with times of 1000 + i, so /b/79.pdf
  // is the newest.
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 79) "
      "INSERT INTO reading_progress SELECT printf('/b/%02d.pdf', i), i, 1, 1, 1000 + i, 5 FROM n");
  // The limit of 1000 is cut to 50, which leaves numbers 79 down to 30.
  auto all = ok("reader_recent_files", R"({"limit":1000})");
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["path"], "/b/79.pdf");
  EXPECT_EQ(all[49]["path"], "/b/30.pdf");
  EXPECT_EQ(ok("reader_recent_files", R"({"limit":0})"), json::array());
  EXPECT_EQ(ok("reader_recent_files", R"({"limit":2})").size(), 2u);
  // A negative, fractional or missing limit fails while the arguments are read. Such a failure
  // answers a bare JSON string, not the object with kind, title and message that reader errors
  // use.
  for (const char* bad : {R"({"limit":-1})", R"({"limit":1.5})", "{}"}) {
    Reply r = call("reader_recent_files", bad);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(json::parse(r.json).is_string()) << r.json;
  }
  // An unreadable row (negative size) is left out; the others keep their order.
  sql("UPDATE reading_progress SET size = -1 WHERE path = '/b/78.pdf'");
  // The limit applies before the unreadable row is dropped: rows 79, 78 and 77 are taken, 78 falls
  // out, and 76 does not move up to fill the gap. That is why two rows come back for a limit of 3.
  auto some = ok("reader_recent_files", R"({"limit":3})");
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[1]["path"], "/b/77.pdf");
  EXPECT_EQ(ok("reader_clear_recent"), nullptr);
  EXPECT_EQ(ok("reader_recent_files", R"({"limit":10})"), json::array());
  // Clearing the recent list removes the saved progress too, because both are read from the same
  // table.
  EXPECT_EQ(ok("reader_get_progress", R"({"path":"/b/79.pdf"})"), nullptr);
}

// Neither letter case nor a doubled slash is normalised, so each spelling of a path has its own
// progress.
TEST_F(ProgressTest, PathsAreKeysByteForByte) {
  ok("reader_save_progress", progress_arg("/Books/a.pdf", 1, 1).dump());
  EXPECT_EQ(ok("reader_get_progress", R"({"path":"/books/a.pdf"})"), nullptr);
  EXPECT_EQ(ok("reader_get_progress", R"({"path":"/Books//a.pdf"})"), nullptr);
}

// A write that the database refuses answers the error and tells no window.
TEST_F(ProgressTest, FailedWritesAnswerTheErrorAndEmitNothing) {
  // A trigger is part of the database file, so one created on the plain connection also stops
  // inserts made by the store's own connection. RAISE(ABORT) supplies the message text expected
  // below.
  for (const char* table : {"reading_progress", "bookmark", "annotation", "excerpt"})
    sql(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // One write for each table that has a trigger. The arguments are otherwise acceptable, so the
  // refusal comes from the database and not from argument checks.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"reader_save_progress", progress_arg("/b/a.pdf", 1, 1).dump()},
      {"reader_add_bookmark", R"({"path":"/b/a.pdf","position":1,"label":"x"})"},
      {"reader_add_annotation",
       R"({"annotation":{"path":"/b/a.pdf","engine":"pdf","position":1,"color":"blue","quote":"q"}})"},
      {"reader_add_excerpt",
       R"({"excerpt":{"kind":"quote","position":0,"quote":"q","body":"b","title":"t","color":"green"}})"},
  };
  for (const auto& [name, args] : writes) {
    ::testing::internal::CaptureStderr();
    // The capture encloses just this call, so the text compared below holds nothing from the other
    // commands.
    auto e = err(name, args);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e["kind"], "generic") << name;
    EXPECT_EQ(e["title"], "无法打开该文件") << name;
    EXPECT_EQ(e["message"], "refused by test") << name;
    if (name == "reader_save_progress") {
      EXPECT_EQ(log, "[tl-reader] save_progress 失败：refused by test\n");
    }
  }
  // Checked once after the loop, this covers all four refused writes.
  EXPECT_TRUE(events_.events().empty());
  // A size beyond the database's integer range is refused the same way, never wrapped.
  sql("DROP TRIGGER refuse_reading_progress");
  json big = progress_arg("/b/a.pdf", 1, 1);
  // This is 2^63, one more than the largest signed 64-bit integer. The ULL suffix keeps it
  // unsigned in the JSON, and the trigger is dropped first so that the range alone causes the
  // refusal.
  big["progress"]["size"] = 9223372036854775808ULL;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(err("reader_save_progress", big.dump())["kind"], "generic");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM reading_progress"), 0);
}

// ---- statistics ------------------------------------------------------------------------

std::string day_key(std::int64_t offset) {
  // Keys are built from the current UTC day, so offset 0 is today, -2 the day before yesterday and
  // 1 tomorrow.
  return format_day_key(utc_day_number_now() + offset);
}

json add_time(std::uint32_t seconds, const std::string& day) {
  return json{{"seconds", seconds}, {"day", day}};
}

// With no active day the average is 0 instead of a division by zero. The seven weekHours entries
// are present even when empty and are written as 0.0, not 0.
TEST_F(ProgressTest, EmptyStoreGivesZeroStatistics) {
  EXPECT_EQ(
      call("reader_reading_stats").json,
      R"({"totalMinutes":0,"finishedCount":0,"inProgressCount":0,"monthMinutes":0,"weekMinutes":0,"avgSessionMinutes":0,"weekHours":[0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
}

// Two days ago holds 3600 s and today 1800 s, together 90 minutes. Divided by two active days that
// is 45; counting the zero-second day would give 30. The weekHours slots run from oldest to
// newest, so today is index 6 with 0.5 and two days ago is index 4 with 1.0.
TEST_F(ProgressTest, AnHourAndHalfAnHourGiveTheirMinutesAverageAndHours) {
  ok("reader_add_reading_time", add_time(1800, day_key(-2)).dump());
  ok("reader_add_reading_time", add_time(1800, day_key(-2)).dump());  // adds up: 3,600 s
  ok("reader_add_reading_time", add_time(1800, day_key(0)).dump());
  ok("reader_add_reading_time", add_time(0, day_key(-1)).dump());  // a row, but not active
  EXPECT_EQ(scalar("SELECT seconds FROM reading_daily WHERE day = '" + day_key(-2) + "'"), 3600);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM reading_daily"), 3);
  auto s = ok("reader_reading_stats");
  EXPECT_EQ(s["totalMinutes"], 90);
  EXPECT_EQ(s["weekMinutes"], 90);
  EXPECT_EQ(s["avgSessionMinutes"], 45);
  EXPECT_EQ(s["weekHours"], json::parse("[0.0,0.0,0.0,0.0,1.0,0.0,0.5]"));
}

// The week ends at the latest stored day when that lies after today. With tomorrow as its last day
// the window starts five days ago, so the 3600 s drop out of the week but stay in the total: 120
// against 180 minutes.
TEST_F(ProgressTest, ALaterStoredDayBecomesTheReferenceDay) {
  ok("reader_add_reading_time", add_time(3600, day_key(-6)).dump());
  ok("reader_add_reading_time", add_time(7200, day_key(1)).dump());
  auto s = ok("reader_reading_stats");
  // The window now ends tomorrow: the day six days ago has left it.
  EXPECT_EQ(s["weekHours"], json::parse("[0.0,0.0,0.0,0.0,0.0,0.0,2.0]"));
  EXPECT_EQ(s["weekMinutes"], 120);
  EXPECT_EQ(s["totalMinutes"], 180);
}

TEST_F(ProgressTest, MonthAndWeekAreCountedFromTheReferenceDay) {
  // A reference day far in the future fixes the window: 2999-03-02 and the six days before.
  for (auto [day, secs] : std::vector<std::pair<std::string, int>>{
           {"2999-02-24", 600}, {"2999-02-28", 60}, {"2999-03-01", 119}, {"2999-03-02", 59}})
    ok("reader_add_reading_time", add_time(secs, day).dump());
  auto s = ok("reader_reading_stats");
  // The month is that of the reference day, so the February rows are left out: 178 s give 2
  // minutes.
  EXPECT_EQ(s["monthMinutes"], (119 + 59) / 60);
  // Seconds are summed before the division: 838 s give 13 minutes, while rounding each day down
  // first would give 10 + 1 + 1 + 0 = 12. February 2999 has 28 days, so the 24th is the first day
  // of the window.
  EXPECT_EQ(s["weekMinutes"], (600 + 60 + 119 + 59) / 60);
  EXPECT_EQ(s["avgSessionMinutes"], 13 / 4);
  // Hours come from the seconds and keep their fraction; going through whole minutes would turn 59
  // s into 0.
  EXPECT_DOUBLE_EQ(s["weekHours"][6].get<double>(), 59 / 3600.0);
  EXPECT_DOUBLE_EQ(s["weekHours"][0].get<double>(), 600 / 3600.0);
}

TEST_F(ProgressTest, FinishedAndInProgressCountsFollowThePercentBands) {
  int i = 0;
  // Percent 100 and 150 count as finished, 99 and 1 as in progress, and 0 and -5 as neither. The
  // running number gives each save its own path, so none overwrites another.
  for (int percent : {100, 150, 99, 1, 0, -5})
    ok("reader_save_progress", progress_arg("/b/" + std::to_string(i++), 1, 1, percent).dump());
  auto s = ok("reader_reading_stats");
  EXPECT_EQ(s["finishedCount"], 2);
  EXPECT_EQ(s["inProgressCount"], 2);
}

// The key must have its full ten characters, but its parts are read leniently. "+970" is read as
// the year 970, and the unreadable month "xx" counts as month 0, which makes 1970-xx-01 the first
// of December 1969, day -31.
TEST(DayKeys, DaysFromCivilReadsTheKeyPartByPart) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1970-01-01", 0},   {"2026-03-07", 20519},       {"2000-02-29", 11016},
      {"1969-12-31", -1},  {"0000-03-01", -719468},     {"+970-01-01", -365242},
      {"1970-xx-01", -31}, {"1970-01-0", std::nullopt}, {"", std::nullopt}};
  for (const auto& [key, want] : cases) EXPECT_EQ(day_number_of_key(key), want) << key;
  // Formatting and reading must be inverse to each other, from 0000-03-01 (-719468) to 9999-12-31
  // (2932896), the last day with a four-digit year.
  for (std::int64_t d : {-719468LL, -1LL, 0LL, 20519LL, 2932896LL})
    EXPECT_EQ(day_number_of_key(format_day_key(d)), d);
}

}  // namespace
}  // namespace kl
