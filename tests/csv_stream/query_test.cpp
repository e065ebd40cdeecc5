// Queries and paging over an indexed session: answers against the sqlite3 reference, the
// external sort's files, stored results and their eviction, the busy flag, cancellation, a
// changed source and the page budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/strict_json.hpp"
#include "csv_stream/csv_test_support.hpp"
#include "services/csv_stream/csv_query.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "services/csv_stream/csv_sort.hpp"

namespace kl {
namespace {

using namespace csvtest;
using nlohmann::json;

// Holds the session reference as well as its id, so tests can reach the folder, the busy flag and
// the cancel count directly. The id is what closing and cancelling take; the version is what
// queries and page reads are checked against.
struct Opened {
  std::string id, version;
  CsvSessionRef session;
};

// Returns once indexing has ended, so callers start with a complete index and an idle session. It
// uses EXPECT and an early return because ASSERT macros need a function that returns void.
Opened open_ready(const fs::path& p) {
  auto st = open(p);
  EXPECT_TRUE(st);
  if (!st) return {};
  CsvSessionStatus done = wait_indexed(st->sessionId);
  EXPECT_TRUE(done.ready) << done.error.value_or("");
  return {st->sessionId, st->version, *lookup_csv_session(st->sessionId)};
}

// Takes the cancel count at the moment of the call: cancels counted earlier do not stop this
// query, while one raised during the run does, which the merge test below relies on.
AppResult<CsvQueryResult> query(Opened& o, const json& q) {
  auto parsed = sj::Conv<Query>::from(q);
  EXPECT_TRUE(parsed) << q.dump();
  return csv_stream_query(*o.session, o.version, *parsed, o.session->cancel_count.load());
}

// Every record number of a stored result, page by page.
std::vector<std::uint64_t> all_records(Opened& o, const std::string& qid) {
  std::vector<std::uint64_t> out;
  std::uint64_t offset = 0;
  for (;;) {
    // The next offset comes from the page itself, because a page may hold fewer rows than were
    // asked for. A failed read ends the loop just as an empty page does, so an error cannot make
    // it run for ever.
    auto page = read_csv_page(*o.session, o.version, qid, offset, 200);
    EXPECT_TRUE(page) << page.error().message;
    if (!page || page->rows.empty()) break;
    out.insert(out.end(), page->recordNumbers.begin(), page->recordNumbers.end());
    offset = page->nextOffset;
  }
  return out;
}

// A query keeps its temporary files in a folder of the session whose name starts with work-. An
// empty set after a query, successful or not, shows that it cleaned up.
std::set<std::string> work_folders(const Opened& o) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(o.session->folder))
    if (e.path().filename().string().starts_with("work-")) out.insert(e.path().filename().string());
  return out;
}

// Builds one list of queries, has the python reference answer the whole list, then runs the same
// list here and compares the total, the record numbers in order and the statistics of each.
TEST(CsvQuery, AnswersEqualTheSqliteReference) {
  const fs::path csv = work_dir() / "query.csv";
  // The reference script for queries lies beside the one KL_CSV_REFERENCE names: what follows the
  // last slash is replaced, so dir/x.py becomes dir/query_reference.py.
  const std::string ref = std::string(KL_CSV_REFERENCE)
                              .replace(std::string(KL_CSV_REFERENCE).rfind('/') + 1,
                                       std::string::npos, "query_reference.py");
  ASSERT_EQ(run("python3 '" + ref + "' generate '" + csv.string() + "'"), 0);
  json queries = json::array();
  // Twelve operators, each with the column it is tried on. Crossed with the twelve values below
  // they give 144 queries.
  const std::pair<int, const char*> filters[] = {
      {2, "contains"},   {2, "notContains"}, {2, "equals"},  {2, "notEquals"},
      {1, "gt"},         {1, "gte"},         {1, "lt"},      {1, "lte"},
      {2, "startsWith"}, {2, "endsWith"},    {3, "isEmpty"}, {3, "notEmpty"}};
  // The values reach into case folding (ß against ss, i against the dotted capital İ), number
  // forms without a leading digit or with an exponent, and the empty string.
  const char* values[] = {"strasse", "STRASSE", "Straße", "i",  "1", "-.5",
                          "0",       "1e3",     "FILE",   "10", "",  "İ"};
  for (const auto& [col, op] : filters)
    for (const char* v : values)
      queries.push_back({{"filters", {{{"column", col}, {"op", op}, {"value", v}}}}});
  queries.push_back({{"filters", {{{"column", 4}, {"op", "gt"}, {"value", "1"}}}}});  // text column
  queries.push_back(
      {{"filters", {{{"column", 1}, {"op", "equals"}, {"value", "1"}}}}, {"statsColumn", 1}});
  for (const char* s : {"straße", "STRASSE", "İ", "", "file0"})
    queries.push_back({{"search", s}, {"statsColumn", 2}});
  // Five columns in two directions, with the numeric member left out and then set, give 20
  // queries. Leaving it out also shows that the conversion accepts a sort without it.
  for (int col : {0, 1, 2, 3, 4})
    for (bool desc : {false, true}) {
      queries.push_back({{"sort", {{"column", col}, {"descending", desc}}}, {"statsColumn", col}});
      queries.push_back({{"sort", {{"column", col}, {"descending", desc}, {"numeric", true}}}});
    }
  // Search, filter, sort and statistics in one query, so that a wrong order among these steps
  // would show as well.
  queries.push_back({{"search", "a"},
                     {"filters", {{{"column", 1}, {"op", "notEmpty"}, {"value", ""}}}},
                     {"sort", {{"column", 1}, {"descending", true}}},
                     {"statsColumn", 1}});
  std::ofstream(work_dir() / "queries.json") << queries.dump();
  const std::string out = work_dir() / "answers.json";
  // One python process answers everything, and answers[k] belongs to queries[k]. The size check
  // below guards that pairing.
  ASSERT_EQ(run("python3 '" + ref + "' answer '" + csv.string() + "' '" +
                (work_dir() / "queries.json").string() + "' > '" + out + "'"),
            0);
  const json answers = json::parse(read_file(out));
  ASSERT_EQ(answers.size(), queries.size());
  Opened o = open_ready(csv);
  // One session serves the whole list. It keeps four stored results, so each result has to be
  // paged right after its query, before later ones push it out.
  for (std::size_t k = 0; k < queries.size(); ++k) {
    auto r = query(o, queries[k]);
    ASSERT_TRUE(r) << queries[k].dump() << ": " << r.error().message;
    const auto want = answers[k]["records"].get<std::vector<std::uint64_t>>();
    EXPECT_EQ(r->totalRecords, want.size()) << queries[k].dump();
    EXPECT_EQ(all_records(o, r->queryId), want) << queries[k].dump();
    // A query without statistics is compared as JSON null. Both sides are compared as parsed JSON,
    // so the order of members and the spelling of a number (1 or 1.0) make no difference.
    std::string stats = "null";
    if (r->stats) {
      stats.clear();
      write_csv_stats(stats, *r->stats);
    }
    EXPECT_EQ(json::parse(stats), answers[k]["stats"]) << queries[k].dump();
  }
  EXPECT_TRUE(work_folders(o).empty());
  close(o.id);
}

// All refusals go through one session, and a plain query near the end has to succeed. A refusal
// that left the session busy or a work folder behind would therefore be noticed.
TEST(CsvQuery, RefusesWhatItCannotRun) {
  Opened o = open_ready(write_file("refuse.csv", "a,b\n1,x\n2,y\n"));
  // Operator names are matched with their case, so Equals is unknown. The other cases lie one step
  // past a limit: column 2048 where 2047 is the last index, and 131073 bytes of text where 131072
  // are allowed.
  struct Case {
    json q;
    std::string error;
  } cases[] = {
      {{{"filters", {{{"column", 0}, {"op", "Equals"}, {"value", "1"}}}}},
       "Unknown CSV filter operator: Equals"},
      {{{"filters", {{{"column", 2048}, {"op", ""}, {"value", "1"}}}}},
       "CSV query exceeds column/filter/text budget"},
      {{{"filters", {{{"column", 0}, {"value", std::string(131073, 'x')}}}}},
       "CSV query exceeds column/filter/text budget"},
      {{{"search", std::string(131073, 'x')}}, "CSV query exceeds column/filter/text budget"},
      {{{"sort", {{"column", 2048}, {"descending", false}}}},
       "CSV query exceeds column/filter/text budget"},
      {{{"statsColumn", 2048}}, "CSV query exceeds column/filter/text budget"},
  };
  for (const auto& c : cases) {
    auto r = query(o, c.q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back({{"column", 0}, {"value", ""}});
  EXPECT_EQ(query(o, {{"filters", many}}).error().message,
            "CSV query exceeds column/filter/text budget");
  // 65 filters were refused; without one of them the list is at its limit of 64. The search text
  // is at its own limit too, and both together are still accepted.
  many.erase(many.begin());
  EXPECT_TRUE(query(o, {{"filters", many}, {"search", std::string(131072, 'x')}}));
  // Another operation holds the session.
  o.session->busy.store(true);
  EXPECT_EQ(query(o, json::object()).error().message,
            "CSV session already has an active operation");
  // The flag was set by hand, so it is put back by hand; the queries below need the session free.
  o.session->busy.store(false);
  // A stale version, then the right one again.
  auto stale = csv_stream_query(*o.session, "old", Query{}, o.session->cancel_count.load());
  EXPECT_EQ(stale.error().message, "CSV source changed; close and reopen this session");
  auto cancelled =
      csv_stream_query(*o.session, o.version, Query{}, o.session->cancel_count.load() - 1);
  // A count one below the session's own stands for a cancel that arrived after the caller had read
  // the count, so the query stops even though nothing is cancelled while it runs.
  EXPECT_EQ(cancelled.error().message, "CSV operation cancelled");
  EXPECT_TRUE(query(o, json::object()));
  EXPECT_TRUE(work_folders(o).empty());
  auto st = snapshot_session_status(*o.session);
  EXPECT_EQ(st->operation, "idle");
  EXPECT_FALSE(st->busy);
  // Two data records; the header line is not counted.
  EXPECT_EQ(st->progressRecords, 2u);
  close(o.id);
}

TEST(CsvQuery, StatisticsFollowTheRules) {
  Opened o = open_ready(write_file("stats.csv", "n,t\n1e308,A\n1e308, a \n-1,b\n,\n"));
  // Column 0 holds 1e308 twice, -1 and one empty value. The empty one raises count and empty but
  // neither numericCount nor unique, which sees two different values. The two large ones add up to
  // more than a double can hold.
  auto num = query(o, {{"statsColumn", 0}});
  ASSERT_TRUE(num && num->stats);
  std::string s;
  write_csv_stats(s, *num->stats);
  // The running sum overflowed: no sum, while min and max stay right.
  EXPECT_EQ(s,
            "{\"column\":0,\"scope\":\"filtered\",\"count\":4,\"empty\":1,\"numericCount\":3,"
            "\"sum\":null,"
            "\"min\":-1.0,\"max\":1e+308,\"numeric\":true,\"unique\":2,\"uniqueCapped\":false}");
  auto text = query(
      o, {{"statsColumn", 1}, {"filters", {{{"column", 1}, {"op", "isEmpty"}, {"value", ""}}}}});
  s.clear();
  write_csv_stats(s, *text->stats);
  // The filter leaves one record, and its value is empty. With no number seen, sum, min and max
  // are null and numeric is false.
  EXPECT_EQ(s,
            "{\"column\":1,\"scope\":\"filtered\",\"count\":1,\"empty\":1,\"numericCount\":0,"
            "\"sum\":null,"
            "\"min\":null,\"max\":null,\"numeric\":false,\"unique\":0,\"uniqueCapped\":false}");
  auto none = query(o, {{"statsColumn", 0}, {"search", "nothing"}});
  s.clear();
  write_csv_stats(s, *none->stats);
  // No record matched at all, which differs from a single empty one: sum, min and max are 0.0 and
  // numeric is true.
  EXPECT_EQ(
      s,
      "{\"column\":0,\"scope\":\"filtered\",\"count\":0,\"empty\":0,\"numericCount\":0,\"sum\":0.0,"
      "\"min\":0.0,\"max\":0.0,\"numeric\":true,\"unique\":0,\"uniqueCapped\":false}");
  close(o.id);
  // 50,001 distinct values.
  std::string big = "v\n";
  // One value more than the cap. The count stops at 50000, and uniqueCapped tells that the true
  // number is higher.
  for (int i = 0; i < 50001; ++i) big += "k" + std::to_string(i) + "\n";
  Opened capped = open_ready(write_file("unique.csv", big));
  auto u = query(capped, {{"statsColumn", 0}});
  EXPECT_EQ(u->stats->unique, 50000u);
  EXPECT_TRUE(u->stats->uniqueCapped);
  close(capped.id);
}

TEST(CsvSort, SpillsRunsAndMergesThemAtTheRightPoints) {
  std::string text = "k\n";
  // 65537 is prime, so multiplying by 7919 modulo 65537 gives each value from 0 to 65536 once, out
  // of order. That is one record more than 65536, which makes a second run necessary.
  for (int i = 0; i < 65537; ++i) text += std::to_string((i * 7919) % 65537) + "\n";
  Opened o = open_ready(write_file("sort.csv", text));
  std::vector<std::string> created;
  std::set<std::string> at_cleanup;
  // The hooks are global and these lambdas capture locals by reference, so they are reset before
  // the test ends; a later query would otherwise call into variables that are gone.
  csv_query_hooks().on_sort_file = [&](const fs::path& p) {
    created.push_back(p.filename().string());
  };
  csv_query_hooks().before_cleanup = [&](const fs::path& work) {
    for (const auto& e : fs::directory_iterator(work))
      at_cleanup.insert(e.path().filename().string());
  };
  auto r = query(o, {{"sort", {{"column", 0}, {"descending", true}}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(created, (std::vector<std::string>{"run-0", "run-1", "merge-0-0", "sorted-index"}));
  // The two runs are deleted once merged; the merged run stays until the work folder goes.
  EXPECT_EQ(at_cleanup, (std::set<std::string>{"merge-0-0"}));
  EXPECT_TRUE(work_folders(o).empty());
  auto first = read_csv_page(*o.session, o.version, r->queryId, 0, 3);
  ASSERT_TRUE(first);
  // Digits are compared by value even without the numeric member. Plain text order, descending,
  // would start with 9999.
  EXPECT_EQ(first->rows, (std::vector<std::vector<std::string>>{{"65536"}, {"65535"}, {"65534"}}));
  // Cancelled in the middle of the merge: nothing is left behind.
  created.clear();
  csv_query_hooks().on_sort_file = [&](const fs::path& p) {
    // The cancel comes as the merged file is created, when both runs are already on disk. It moves
    // the session's count past the one query() passed in, and the merge has to notice that.
    if (p.filename() == "merge-0-0") (void)csv_stream_cancel(o.id);
  };
  auto cancelled = query(o, {{"sort", {{"column", 0}, {"descending", false}}}});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "CSV operation cancelled");
  EXPECT_TRUE(work_folders(o).empty());
  csv_query_hooks() = {};
  close(o.id);
}

// Five runs are merged in one pass, each entry read once, into the order a single sorted list
// has: by value, equal values by record number (so across runs too).
TEST(CsvSort, MergesManyRunsAtOnceInOneOrder) {
  // 262244 records: four full runs of 65536 and a fifth of 100.
  const int n = 4 * 65536 + 100;
  std::string text = "k\n";
  std::vector<std::pair<int, int>> want;  // (value, record number)
  for (int i = 0; i < n; ++i) {
    // A thousand different values, so equal ones are spread over all the runs. The product still
    // fits an int: 262243 * 7919 is 2076702317, close below the limit of 2147483647, so a much
    // larger n would need a wider type.
    const int v = (i * 7919) % 1000;
    text += std::to_string(v) + "\n";
    // Record numbers count the header as 1, so the data record at i = 0 has number 2.
    want.emplace_back(v, i + 2);
  }
  std::stable_sort(want.begin(), want.end());
  Opened o = open_ready(write_file("runs.csv", text));
  std::vector<std::string> created;
  csv_query_hooks().on_sort_file = [&](const fs::path& p) {
    created.push_back(p.filename().string());
  };
  auto r = query(o, {{"sort", {{"column", 0}, {"descending", false}}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(created, (std::vector<std::string>{"run-0", "run-1", "run-2", "run-3", "run-4",
                                               "merge-0-0", "sorted-index"}));
  ASSERT_EQ(r->totalRecords, static_cast<std::uint64_t>(n));
  std::size_t at = 0;
  // The position moves by as many rows as each page holds. The check for an empty page keeps the
  // loop from standing still.
  while (at < want.size()) {
    auto page = read_csv_page(*o.session, o.version, r->queryId, at, 200);
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->rows.empty());
    for (std::size_t k = 0; k < page->rows.size(); ++k, ++at) {
      ASSERT_EQ(page->rows[k], std::vector<std::string>{std::to_string(want[at].first)}) << at;
      ASSERT_EQ(page->recordNumbers[k], static_cast<std::uint64_t>(want[at].second)) << at;
    }
  }
  csv_query_hooks() = {};
  close(o.id);
}

TEST(CsvSort, OrdersValuesNaturally) {
  const auto cmp = [](const char* a, const char* b, bool desc = false, bool numeric = false) {
    // The left value gets record number 1 and the right one 2, so a tie between values that are
    // not empty gives a negative result.
    return compare_csv_values({a, 1, 0}, {b, 2, 0}, desc, numeric);
  };
  EXPECT_LT(cmp("file9", "file10"), 0);
  EXPECT_LT(cmp("a2", "a10"), 0);
  EXPECT_LT(cmp("a010", "a10"), 0);  // equal text: record number decides
  EXPECT_LT(cmp("ABC", "abd"), 0);
  // Empty values go last in both directions, and a lone space counts as empty. Two empty ones
  // compare equal here, without the record number deciding.
  EXPECT_GT(cmp("", "x"), 0);
  EXPECT_GT(cmp(" ", "x", true), 0);
  EXPECT_EQ(cmp("", " "), 0);
  EXPECT_LT(cmp("-.5", "0", false, true), 0);
  // As text 1e3 would come before 999, because 1 is less than 9; as a number it is 1000. In a
  // numeric sort, text that is no number goes after the numbers in either direction.
  EXPECT_GT(cmp("1e3", "999", false, true), 0);
  EXPECT_LT(cmp("5", "abc", true, true), 0);
  EXPECT_GT(cmp("abc", "5", false, true), 0);
  EXPECT_GT(cmp("b", "a", false), 0);
  EXPECT_LT(cmp("b", "a", true), 0);
  // Descending turns the values round but not the tie: the lower record number still comes first.
  EXPECT_LT(cmp("same", "same", true), 0);
}

TEST(CsvPage, ServesWindowsWithinTheBudgets) {
  std::string wide;
  for (int r = 0; r < 31; ++r) {
    for (int c = 0; c < 2048; ++c) wide += c ? ",x" : "x";
    wide += "\n";
  }
  Opened o = open_ready(write_file("wide.csv", wide));
  auto page = read_csv_page(*o.session, o.version, std::nullopt, 0, 200);
  ASSERT_TRUE(page) << page.error().message;
  // The page has a budget of 50000 cells. 24 rows of 2048 cells make 49152, and a 25th would make
  // 51200, so the page ends there, is marked truncated and tells where to go on.
  EXPECT_EQ(page->rows.size(), 24u);
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->nextOffset, 24u);
  EXPECT_EQ(page->totalRecords, 30u);
  close(o.id);

  std::string rows = "h\n";
  for (int i = 0; i < 450; ++i) rows += std::to_string(i) + "\n";
  Opened p = open_ready(write_file("rows.csv", rows));
  // A left-out limit means 200, 0 is raised to 1 and 500 is cut to 200. At or past the end a page
  // is empty without being an error, and its next offset equals the offset asked for.
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    std::size_t count;
    std::uint64_t first;
  } cases[] = {{0, std::nullopt, 200, 2}, {0, 0, 1, 2},   {0, 500, 200, 2},
               {445, 10, 5, 447},         {450, 1, 0, 0}, {9999, 1, 0, 0}};
  for (const auto& c : cases) {
    auto pg =
        read_csv_page(*p.session, p.version, std::nullopt, c.offset, clamp_page_limit(c.limit));
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->rows.size(), c.count) << c.offset;
    // A page that ends at its limit or at the last record is not truncated; the mark belongs to
    // the budgets.
    EXPECT_FALSE(pg->truncated);
    EXPECT_EQ(pg->nextOffset, c.offset + c.count);
    if (c.count) {
      EXPECT_EQ(pg->recordNumbers.front(), c.first);
    }
  }
  std::string text;
  auto one = read_csv_page(*p.session, p.version, std::nullopt, 1, 2);
  write_page_info(text, *one);
  EXPECT_TRUE(text.ends_with(
      ",\"rows\":[[\"1\"],[\"2\"]],\"recordNumbers\":[3,4],\"offset\":1,\"nextOffset\":3,"
      "\"totalRecords\":450,\"truncated\":false}"))
      << text;
  // An id that was not handed out gets the same answer as one whose result was evicted.
  EXPECT_EQ(read_csv_page(*p.session, p.version, std::string("nope"), 0, 1).error().message,
            "CSV query expired; run the query again");
  EXPECT_EQ(read_csv_page(*p.session, "old", std::nullopt, 0, 1).error().message,
            "CSV source changed; close and reopen this session");

  // Five stored results: the least recently used one goes, and paging it is refused.
  std::vector<std::string> ids;
  for (int k = 0; k < 4; ++k) ids.push_back(query(p, {{"search", std::to_string(k)}})->queryId);
  ASSERT_TRUE(read_csv_page(*p.session, p.version, ids[0], 0, 1));  // ids[1] is now the oldest
  const std::string fifth = query(p, {{"search", "9"}})->queryId;
  EXPECT_EQ(read_csv_page(*p.session, p.version, ids[1], 0, 1).error().message,
            "CSV query expired; run the query again");
  // Eviction takes the stored data off the disk together with the entry.
  EXPECT_FALSE(fs::exists(p.session->folder / ("query-" + ids[1])));
  for (const auto& id : {ids[0], ids[2], ids[3], fifth})
    EXPECT_TRUE(read_csv_page(*p.session, p.version, id, 0, 1));

  // A changed source: the query fails and leaves no work folder.
  std::ofstream(work_dir() / "rows.csv", std::ios::app) << "more\n";
  // The version passed is still the session's own. What differs is the file on disk, so the source
  // itself has to be looked at.
  auto changed = query(p, json::object());
  EXPECT_EQ(changed.error().message, "CSV source changed; close and reopen this session");
  EXPECT_TRUE(work_folders(p).empty());
  close(p.id);
}

TEST(CsvPage, EmptyWhileNothingIsPublished) {
  auto path = write_file("pending.csv", "a\n1\n");
  // The launcher given to the open call keeps the job instead of running it. That holds the
  // session in the state before its first record for as long as the test needs.
  std::function<void()> held;
  auto st = open_csv_session(path.string(), std::nullopt, std::nullopt,
                             [&](std::function<void()> job) { held = std::move(job); });
  ASSERT_TRUE(st);
  auto s = *lookup_csv_session(st->sessionId);
  // Reading a page before anything is indexed succeeds with no rows, while a query at the same
  // moment is refused.
  auto page = read_csv_page(*s, st->version, std::nullopt, 0, 200);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_FALSE(page->info.ready);
  EXPECT_EQ(page->totalRecords, 0u);
  EXPECT_EQ(csv_stream_query(*s, st->version, Query{}, 0).error().message,
            "CSV index is not ready");
  // Runs the index on this thread, so the session has finished its job before it is closed.
  held();
  s.reset();
  close(st->sessionId);
}

}  // namespace
}  // namespace kl
