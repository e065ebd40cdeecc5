// Opens design files with the diagram engine, one after another, and prints for each the
// outcome, the wall time of the open and the SVG size; at the end the peak resident memory.
//
//   kl_bench_diagram FILE...                 opens each file
//   kl_bench_diagram --search QUERY FILE     opens the file, then times 20 searches
//   kl_bench_diagram --svg PAGE FILE         prints the SVG of one page
//   kl_bench_diagram --digest FILE...        prints a digest of every page's SVG and texts,
//                                            to compare the output of two builds
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/paths.hpp"
#include "reader/engine/diagram/diagram_engine.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// FNV-1a over the bytes, continued from `h`.
std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kl_bench_diagram FILE... | --search QUERY FILE | --svg PAGE FILE\n");
    return 2;
  }
  kl::DiagramEngine engine;
  const std::string_view mode = argv[1];
  if ((mode == "--search" || mode == "--svg") && argc == 4) {
    auto meta = engine.open_file_ref(kl::file_ref_for_path(argv[3]));
    if (!meta) {
      std::fprintf(stderr, "%s\n", meta.error().message.c_str());
      return 1;
    }
    const kl::Document doc = kl::make_document(std::move(*meta), nullptr);
    if (mode == "--svg") {
      auto page = engine.render_page(doc, static_cast<std::uint32_t>(std::atoi(argv[2])), 100);
      if (!page) {
        std::fprintf(stderr, "%s\n", page.error().message.c_str());
        return 1;
      }
      std::fwrite(page->bytes.data(), 1, page->bytes.size(), stdout);
      return 0;
    }
    for (const bool whole_word : {false, true}) {
      std::vector<double> times;
      std::uint64_t hits = 0;
      for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto r = engine.search(doc, argv[2], 500, {false, whole_word}, nullptr);
        times.push_back(ms_since(start));
        if (r) hits = r->total;
      }
      std::sort(times.begin(), times.end());
      std::printf("search %s%s: %llu hits, median %.2f ms, min %.2f ms, max %.2f ms\n", argv[2],
                  whole_word ? " (whole word)" : "", static_cast<unsigned long long>(hits),
                  times[times.size() / 2], times.front(), times.back());
    }
    std::printf("peak RSS %ld KiB\n", peak_rss_kib());
    return 0;
  }
  const bool digest = mode == "--digest";
  int failures = 0;
  for (int i = digest ? 2 : 1; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto meta = engine.open_file_ref(kl::file_ref_for_path(argv[i]));
    const double ms = ms_since(start);
    if (meta) {
      const kl::Document doc = kl::make_document(std::move(*meta), nullptr);
      if (digest) {
        std::uint64_t h = 14695981039346656037ULL;
        if (auto pages = engine.load_diagram(doc)) {
          for (const auto& page : (*pages)->pages) {
            h = fnv1a(fnv1a(h, page.name), page.svg);
            for (const auto& line : page.texts) h = fnv1a(h, line);
          }
        }
        std::printf("%s: %llu pages, digest %016llx\n", argv[i],
                    static_cast<unsigned long long>(doc.meta.pages),
                    static_cast<unsigned long long>(h));
        continue;
      }
      std::uint64_t svg = 0;
      for (std::uint32_t p = 1; p <= doc.meta.pages; ++p)
        if (auto page = engine.render_page(doc, p, 100)) svg += page->bytes.size();
      std::printf("%s: ok %.1f ms, %llu pages, %llu bytes of SVG\n", argv[i], ms,
                  static_cast<unsigned long long>(doc.meta.pages),
                  static_cast<unsigned long long>(svg));
    } else {
      ++failures;
      std::printf("%s: %s %.1f ms\n", argv[i], meta.error().message.c_str(), ms);
    }
  }
  std::printf("peak RSS %ld KiB\n", peak_rss_kib());
  return failures == 0 ? 0 : 1;
}
