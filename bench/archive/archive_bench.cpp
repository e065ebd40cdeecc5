// One process per measurement, as its peer tool runs:
//   kl_bench_archive list ARCHIVE            open + list every entry (peer: unzip -l)
//   kl_bench_archive read ARCHIVE NAMES...   open + read each named entry (peer: unzip -p)
//   kl_bench_archive_pages pages COMIC       open + every page in order (peer: 7z e)
// The same source built twice: kl_bench_archive links the archive engine only, so that its
// start-up maps what the archive engine needs and no picture codecs.
// Prints a count so that the work cannot be skipped; exits 1 on any failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/percent.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/archive/archive_engine.hpp"
#if KL_BENCH_PAGES
#include "reader/engine/comic/comic_engine.hpp"
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kl_bench_archive list|read|pages FILE [NAMES...]\n");
    return 2;
  }
  const std::string mode = argv[1];
  kl::FileRef ref = kl::file_ref_for_path(argv[2]);
  std::uint64_t total = 0;
#if KL_BENCH_PAGES
  if (mode == "pages") {
    kl::ComicEngine engine;
    auto meta = engine.open_file_ref(ref);
    if (!meta) return std::fprintf(stderr, "%s\n", meta.error().message.c_str()), 1;
    kl::Document doc{meta->doc_id, *meta, nullptr};
    for (std::uint32_t p = 1; p <= meta->pages; ++p) {
      auto page = engine.render_page(doc, p, 100);
      if (!page) return std::fprintf(stderr, "%s\n", page.error().message.c_str()), 1;
      total += page->bytes.size();
    }
    std::printf("%llu pages %llu bytes, %llu archive opens\n",
                static_cast<unsigned long long>(meta->pages),
                static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(engine.sevenz_opens()));
    return 0;
  }
#endif
  kl::ArchiveEngine engine;
  auto meta = engine.open_file_ref(ref);
  if (!meta) return std::fprintf(stderr, "%s\n", meta.error().message.c_str()), 1;
  kl::Document doc{meta->doc_id, *meta, nullptr};
  if (mode == "list") {
    auto list = engine.archive_list_entries(doc);
    if (!list) return 1;
    for (const auto& e : *list) total += e.size;
    std::printf("%zu entries %llu bytes\n", list->size(), static_cast<unsigned long long>(total));
    return 0;
  }
  for (int i = 3; i < argc; ++i) {
    auto c =
        engine.archive_read_entry(doc, kl::percent_encode_component(argv[i]), kl::kMaxEntryBytes);
    if (!c) return std::fprintf(stderr, "%s\n", c.error().message.c_str()), 1;
    total += c->bytes.size();
  }
  std::printf("%d entries %llu bytes\n", argc - 3, static_cast<unsigned long long>(total));
  return 0;
}
