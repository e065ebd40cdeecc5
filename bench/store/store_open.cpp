// The reading-store part of start-up, as one process: move an older reader.db into place,
// open the store (WAL, schema batch, thumbnail trim), then answer the first query the
// reader view makes (recent files). With --guard it also answers one write-guard lookup,
// which builds the connection's path-key index over every progress row.
//
// usage: kl_bench_store_open DATA_DIR [--guard] [--repeat N]
// --repeat N runs the open and the first query N times in this process and prints the
// median in milliseconds, which leaves process start-up out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "reader/store/reading_store.hpp"
#include "reader/store/store_records.hpp"

namespace {

int open_and_query(const std::filesystem::path& data_dir, bool guard) {
  kl::move_older_reader_db(data_dir);
  auto opened = kl::open_store_at_startup(kl::reader_db_path(data_dir));
  if (!opened) {
    std::fprintf(stderr, "内存库初始化失败: %s\n", opened.error().c_str());
    return 101;
  }
  std::size_t rows = 0;
  (void)opened->store->with([&](kl::StoreDb& s) {
    auto st = kl::db::Statement::prepare(s.conn,
                                         "SELECT path, position, size, mtime, last_opened, percent "
                                         "FROM reading_progress ORDER BY last_opened DESC "
                                         "LIMIT 50");
    if (!st) return;
    while (st->step() == SQLITE_ROW)
      if (kl::read_progress_row(st->get())) ++rows;
  });
  if (guard) (void)kl::path_opened_in_reader(*opened->store, "/home/reader/Books/book-09999.pdf");
  return rows == 50 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [--guard] [--repeat N]\n", argv[0]);
    return 2;
  }
  std::filesystem::path data_dir = argv[1];
  bool guard = false;
  int repeat = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--guard") == 0)
      guard = true;
    else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
  }
  if (repeat <= 0) return open_and_query(data_dir, guard);
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (int rc = open_and_query(data_dir, guard); rc != 0) return rc;
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}
