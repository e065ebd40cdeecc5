// Times the PDF engine on one file:
//   kl_pdf_engine_bench first-page FILE [RUNS]   open + render page 1 at zoom 100, per run
//   kl_pdf_engine_bench first-page-bound FILE [RUNS]   the same after binding the library
//   kl_pdf_engine_bench first-page-preloaded FILE [RUNS]   the same 300 ms after
//                                                pdf_engine_preload (start-up's window time)
//   kl_pdf_engine_bench search FILE WORD         one whole-document search, prints the hits
// The library is found beside the executable (bin/lib/libpdfium.so) or through PDFIUM_DLL_PATH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"

namespace {

kl::DocSource source_of(const std::string& path) {
  kl::DocSource s;
  s.file = kl::FileRef{path, path.substr(path.rfind('/') + 1), "pdf", 0, 0};
  return s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

enum class Start { Cold, Bound, Preloaded };

int first_page(const std::string& path, int runs, Start start) {
  if (start == Start::Preloaded) {
    kl::pdf_engine_preload();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (start == Start::Bound) {
    // Binding the library (load, resolve, initialise) is once per process: time it apart.
    const auto t0 = std::chrono::steady_clock::now();
    if (!kl::pdfium::begin_session()) return 1;
    fmt::print("bind_ms={:.2f} ", ms_since(t0));
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto meta = kl::pdf_open(source_of(path));
    if (!meta) {
      fmt::print(stderr, "{}: {}\n", meta.error().title, meta.error().message);
      return 1;
    }
    auto img = kl::pdf_render_page(source_of(path), 1, 100.0f);
    if (!img) {
      fmt::print(stderr, "{}\n", img.error().message);
      return 1;
    }
    times.push_back(ms_since(t0));
  }
  const double cold = times.front();
  std::vector<double> warm(times.begin() + 1, times.end());
  std::sort(warm.begin(), warm.end());
  const double median = warm.empty() ? cold : warm[warm.size() / 2];
  fmt::print("first-page cold_ms={:.2f} warm_median_ms={:.2f} runs={}\n", cold, median, runs);
  return 0;
}

int search(const std::string& path, const std::string& word) {
  auto r = kl::search_pdf(source_of(path), word, std::numeric_limits<std::size_t>::max(), {},
                          nullptr);
  if (!r) {
    fmt::print(stderr, "search failed\n");
    return 1;
  }
  fmt::print("{}\n", r->total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0].starts_with("first-page")) {
    const Start start = args[0] == "first-page-bound"       ? Start::Bound
                        : args[0] == "first-page-preloaded" ? Start::Preloaded
                                                            : Start::Cold;
    return first_page(args[1], args.size() >= 3 ? std::max(1, std::atoi(args[2].c_str())) : 20,
                      start);
  }
  if (args.size() == 3 && args[0] == "search") return search(args[1], args[2]);
  fmt::print(stderr, "usage: kl_pdf_engine_bench first-page FILE [RUNS] | search FILE WORD\n");
  return 2;
}
