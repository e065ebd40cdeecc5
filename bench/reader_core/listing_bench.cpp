// list_sibling_files over a generated folder (KL_BENCH_FOLDER, default: 10,000 files made in
// /tmp on first use).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "reader/core/folder_listing.hpp"

namespace {

std::string folder() {
  if (const char* f = std::getenv("KL_BENCH_FOLDER")) return f;
  const std::string dir = "/tmp/kl-bench-listing-10k";
  // Files are written in ascending order, so the last name, f09999.txt, shows that an earlier run
  // got to the end; a folder left half filled is written again from f00000.txt.
  if (!std::filesystem::exists(dir + "/f09999.txt")) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 10000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%05d.txt", i);
      std::ofstream(dir + name) << "x";
    }
  }
  return dir;
}

void BM_ListSiblingFiles(benchmark::State& state) {
  // Resolved ahead of the loop, so creating the files on first use stays out of the timing.
  const std::string dir = folder();
  for (auto _ : state) benchmark::DoNotOptimize(kl::list_sibling_files(dir + "/f00000.txt"));
}
BENCHMARK(BM_ListSiblingFiles)->Unit(benchmark::kMillisecond);

}  // namespace
