// In one process, as the program does its work:
//   kl_bench_epub open BOOK RUNS          open the book with a fresh engine (empty package
//                                         cache) RUNS times
//   kl_bench_epub search BOOK WORD RUNS   open once, then search the whole book RUNS times
//                                         (hit limit 500 000, so every chapter is read)
// Prints the median and fastest wall time and the median CPU time in milliseconds and the pages or
// hits, so that the work cannot be skipped; exits 1 on any failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "reader/core/paths.hpp"
#include "reader/engine/epub/epub_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of this thread in milliseconds: on a machine shared with other work the wall time
// includes the waits for a core, the CPU time does not.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& times, const std::vector<double>& cpu,
            unsigned long long count) {
  std::printf("%s: wall median %.2f ms, fastest %.2f ms; CPU median %.2f ms; %zu runs (%llu)\n",
              what, median(times), *std::min_element(times.begin(), times.end()), median(cpu),
              times.size(), count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kl_bench_epub open BOOK RUNS | search BOOK WORD RUNS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const kl::FileRef ref = kl::file_ref_for_path(argv[2]);
  std::vector<double> times, cpu;
  if (mode == "open") {
    const int runs = std::stoi(argv[3]);
    unsigned long long pages = 0;
    for (int i = 0; i < runs; ++i) {
      kl::EpubEngine engine;
      auto t0 = Clock::now();
      const double c0 = cpu_ms();
      auto meta = engine.open_file_ref(ref);
      cpu.push_back(cpu_ms() - c0);
      times.push_back(ms_since(t0));
      if (!meta) return std::fprintf(stderr, "%s\n", meta.error().message.c_str()), 1;
      pages = meta->pages;
    }
    report("open", times, cpu, pages);
    return 0;
  }
  if (mode != "search" || argc < 5) return 2;
  const int runs = std::stoi(argv[4]);
  kl::EpubEngine engine;
  auto meta = engine.open_file_ref(ref);
  if (!meta) return std::fprintf(stderr, "%s\n", meta.error().message.c_str()), 1;
  kl::Document doc = kl::make_document(*meta, nullptr);
  unsigned long long hits = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    const double c0 = cpu_ms();
    auto r = engine.search(doc, argv[3], 500'000, {}, nullptr);
    cpu.push_back(cpu_ms() - c0);
    times.push_back(ms_since(t0));
    if (!r) return 1;
    hits = r->hits.size();
  }
  report("search", times, cpu, hits);
  return 0;
}
