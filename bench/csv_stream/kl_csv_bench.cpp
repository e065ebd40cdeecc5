// kl_csv_bench index FILE
//     opens a CSV stream on FILE, waits for its index task, closes it; prints the records, and
//     the bytes of the index's own files (rows and index) on stderr.
// kl_csv_bench first-screen FILE
//     as index, and prints the milliseconds from the open to the first 100 records indexed (the
//     table's first screen) and to the index's end.
// KL_CSV_INDEX_ONE_THREAD=1 in the environment indexes on one thread (the A/B of the benches).
// kl_csv_bench query FILE RUNS QUERY-JSON...
//     indexes FILE once, then runs each query RUNS times as the program's command does (on a
//     pool thread, the answer written as JSON) and prints the median milliseconds of each (the
//     index excluded), then the page latency at offsets 0, middle and end of the
//     last query's result.
// kl_csv_bench sort FILE COLUMN [check]
//     the whole road of a numeric sort: opens FILE, indexes it, sorts it by COLUMN (0-based,
//     ascending, numeric) and closes it; prints the records sorted. With "check" it then
//     prints the sorted column's values, one a line (not timed by the benches: an answer to
//     compare with the peer's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"
#include "base/task_pool.hpp"
#include "services/csv_stream/csv_index.hpp"
#include "services/csv_stream/csv_query.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

kl::CsvSessionRef open_indexed(const char* path, kl::TaskPool& pool, std::string& version,
                               bool report_first_screen = false) {
  if (const char* one = std::getenv("KL_CSV_INDEX_ONE_THREAD"); one && *one == '1')
    kl::set_csv_index_tuning({~std::uint64_t{0}});
  const auto start = Clock::now();
  auto st = kl::open_csv_session(path, std::nullopt, std::nullopt,
                                 [&](std::function<void()> job) { pool.post(std::move(job)); });
  if (!st) {
    std::fprintf(stderr, "open: %s\n", st.error().message.c_str());
    std::exit(1);
  }
  auto s = *kl::lookup_csv_session(st->sessionId);
  double first_screen = -1;
  while (s->busy.load()) {
    if (report_first_screen && first_screen < 0 &&
        kl::snapshot_session_status(*s)->totalRecords >= 100)
      first_screen = ms_since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(report_first_screen ? 200 : 1000));
  }
  auto done = kl::snapshot_session_status(*s);
  if (report_first_screen)
    std::printf("first screen %.1f ms, index %.1f ms\n", first_screen, ms_since(start));
  if (!done->ready) {
    std::fprintf(stderr, "index: %s\n", done->error.value_or("").c_str());
    std::exit(1);
  }
  version = st->version;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kl::TaskPool pool(2, "csv-bench");
  const std::string mode = argv[1];
  std::string version;
  if (mode == "index" || mode == "first-screen") {
    auto s = open_indexed(argv[2], pool, version, mode == "first-screen");
    std::printf("%llu records\n",
                static_cast<unsigned long long>(kl::snapshot_session_status(*s)->totalRecords));
    // The index's own output, for the floor of the benches (the time to write as many bytes).
    std::error_code ec;
    const auto rows = std::filesystem::file_size(s->folder / "rows", ec);
    const auto index = std::filesystem::file_size(s->folder / "index", ec);
    std::fprintf(stderr, "output %llu bytes (rows %llu, index %llu)\n",
                 static_cast<unsigned long long>(rows + index),
                 static_cast<unsigned long long>(rows), static_cast<unsigned long long>(index));
    const std::string id = kl::snapshot_session_status(*s)->sessionId;
    s.reset();
    (void)kl::csv_stream_close(id);
    return 0;
  }
  if (mode == "sort" && argc >= 4) {
    auto s = open_indexed(argv[2], pool, version);
    kl::Query query;
    query.sort = kl::Sort{};
    query.sort->column = std::strtoull(argv[3], nullptr, 10);
    query.sort->numeric = true;
    auto res = kl::csv_stream_query(*s, version, query, s->cancel_count.load());
    if (!res) {
      std::fprintf(stderr, "query: %s\n", res.error().message.c_str());
      return 1;
    }
    std::fprintf(stderr, "%llu records sorted\n",
                 static_cast<unsigned long long>(res->totalRecords));
    if (argc >= 5 && std::string(argv[4]) == "check") {
      std::string out;
      for (std::uint64_t at = 0; at < res->totalRecords; at += 200) {
        auto page = kl::read_csv_page(*s, version, res->queryId, at, 200);
        if (!page) return 1;
        for (const auto& row : page->rows) {
          out += query.sort->column < row.size() ? row[query.sort->column] : std::string();
          out += '\n';
        }
        if (out.size() > (1 << 20)) {
          std::fwrite(out.data(), 1, out.size(), stdout);
          out.clear();
        }
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
    const std::string id = kl::snapshot_session_status(*s)->sessionId;
    s.reset();
    (void)kl::csv_stream_close(id);
    return 0;
  }
  if (mode != "query" || argc < 5) return 2;
  const int runs = std::atoi(argv[3]);
  auto s = open_indexed(argv[2], pool, version);
  std::string last;
  std::string answer;
  std::uint64_t last_count = 0;
  for (int q = 4; q < argc; ++q) {
    auto query = kl::read_json_text<kl::Query>(argv[q]);
    if (!query) {
      std::fprintf(stderr, "query: %s\n", query.error().c_str());
      return 2;
    }
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      // As the program's command runs it: on a pool thread, its answer written as JSON.
      auto t = Clock::now();
      auto res = pool.submit([&] {
                       auto r = kl::csv_stream_query(*s, version, *query, s->cancel_count.load());
                       if (r) answer = kl::query_result_json(*r);
                       return r;
                     }).get();
      times.push_back(ms_since(t));
      if (!res) {
        std::fprintf(stderr, "query: %s\n", res.error().message.c_str());
        return 1;
      }
      last = res->queryId;
      last_count = res->totalRecords;
    }
    std::sort(times.begin(), times.end());
    std::printf("query %s: %llu matches, median %.1f ms\n", argv[q],
                static_cast<unsigned long long>(last_count), times[times.size() / 2]);
  }
  for (std::uint64_t at :
       {std::uint64_t{0}, last_count / 2, last_count > 200 ? last_count - 200 : 0}) {
    std::vector<double> times;
    for (int r = 0; r < 21; ++r) {
      auto t = Clock::now();
      auto page = kl::read_csv_page(*s, version, last, at, 200);
      times.push_back(ms_since(t));
      if (!page) return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("page at %llu: median %.2f ms, max %.2f ms\n", static_cast<unsigned long long>(at),
                times[10], times.back());
  }
  const std::string id = kl::snapshot_session_status(*s)->sessionId;
  s.reset();
  (void)kl::csv_stream_close(id);
  return 0;
}
