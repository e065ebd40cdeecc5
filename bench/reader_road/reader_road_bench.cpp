// The reader road, headless: what a view waits for between asking and seeing.
//
//   kl_reader_road_bench LIBPDFIUM PDF [THREADS]
//
// 1. open to first page image: reader_open_document's work (open, register) followed by
//    page 1 at 100 % through the page cache and the tl route answering its URL;
// 2. a cached page served: the tl route answering a page already in the page cache;
// 3. 200 thumbnail requests at once (pages 1..200), answered by a fixed pool of THREADS
//    workers as the shell's scheme pool answers them: latency from request to answer (p50,
//    p99), the most requests in progress at once and the threads of the process.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/task_pool.hpp"
#include "services/reader_protocol/reader_protocol.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/documents.hpp"
#include "reader/builtin/builtin_engines.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = std::size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int process_threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

kl::ReaderCorePtr new_core() {
  auto core = kl::builtin_engines(std::shared_ptr<kl::ThumbStore>{});
  if (!core) {
    std::fprintf(stderr, "%s\n", core.error().c_str());
    std::exit(1);
  }
  return *core;
}

kl::ReaderResponse get(kl::ReaderCore& core, const std::string& uri) {
  return kl::route_reader_request(core, kl::reader_request_from_uri(uri, {}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kl_reader_road_bench LIBPDFIUM PDF [THREADS]\n");
    return 2;
  }
  ::setenv("PDFIUM_DLL_PATH", argv[1], 1);
  const std::string pdf = argv[2];
  const std::size_t threads = argc > 3 ? std::size_t(std::atoi(argv[3])) : 4;
  const kl::FileRef file{pdf, std::filesystem::path(pdf).filename().string(), "pdf",
                         std::filesystem::file_size(pdf), 1};

  // 1. Open to first page image, each run on a fresh core (nothing cached).
  std::vector<double> open_ms;
  for (int run = 0; run < 5; ++run) {
    auto core = new_core();
    const auto t0 = Clock::now();
    auto doc = kl::open_document(*core, file);
    if (!doc) {
      std::fprintf(stderr, "open failed: %s\n", doc.error().message.c_str());
      return 1;
    }
    auto img = kl::render_page_cached(*core, doc->doc_id, 1, 100.0f);
    auto res = get(*core, fmt::format("tl://localhost/doc/{}/page/1?zoom=100&v=1", doc->doc_id));
    open_ms.push_back(ms_since(t0));
    if (!img || res.status != 200) return 1;
  }
  fmt::print(
      "open to first page image (open + render page 1 at 100 % + tl answer): "
      "median {:.1f} ms, worst {:.1f} ms (5 runs)\n",
      percentile(open_ms, 0.5), percentile(open_ms, 1.0));

  auto core = new_core();
  auto doc = kl::open_document(*core, file);
  if (!doc) return 1;
  const std::string id = doc->doc_id;

  // 2. A cached page.
  const std::string url = fmt::format("tl://localhost/doc/{}/page/3?zoom=150&v=1", id);
  (void)kl::render_page_cached(*core, id, 3, 150.0f);
  std::vector<double> cached_ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = Clock::now();
    auto res = get(*core, url);
    cached_ms.push_back(ms_since(t0));
    bytes = res.body.size();
  }
  fmt::print(
      "cached page served ({} KiB PNG): p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms "
      "(1000 requests)\n",
      bytes / 1024, percentile(cached_ms, 0.5), percentile(cached_ms, 0.99),
      percentile(cached_ms, 1.0));

  // 3. 200 thumbnails at once, cold (nothing cached) and then again from memory.
  for (const char* pass : {"cold", "cached"}) {
    kl::TaskPool pool(threads, "kl-scheme");
    std::mutex mu;
    std::vector<double> latency;
    std::atomic<int> in_progress{0}, peak{0}, peak_threads{0}, failed{0};
    const auto t0 = Clock::now();
    for (int page = 1; page <= 200; ++page) {
      const auto asked = Clock::now();
      pool.post([&, page, asked] {
        const int now = ++in_progress;
        for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
        }
        const int t = process_threads();
        for (int p = peak_threads.load(); t > p && !peak_threads.compare_exchange_weak(p, t);) {
        }
        auto res = get(*core, fmt::format("tl://localhost/doc/{}/thumb/{}?v=1", id, page));
        if (res.status != 200) ++failed;
        --in_progress;
        std::lock_guard g(mu);
        latency.push_back(ms_since(asked));
      });
    }
    for (;;) {
      {
        std::lock_guard g(mu);
        if (latency.size() == 200) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fmt::print(
        "200 concurrent thumbnail requests ({}), {} workers: p50 {:.1f} ms, p99 {:.1f} ms, "
        "all answered in {:.0f} ms; at most {} in progress, {} threads in the process, "
        "{} failed\n",
        pass, threads, percentile(latency, 0.5), percentile(latency, 0.99), ms_since(t0),
        peak.load(), peak_threads.load(), failed.load());
  }
  return 0;
}
