// Times the PDF engine on one file:
//   kl_pdf_engine_bench first-page FILE [RUNS]   open + render page 1 at zoom 100, per run
//   kl_pdf_engine_bench first-page-bound FILE [RUNS]   the same after binding the library
//   kl_pdf_engine_bench first-page-preloaded FILE [RUNS]   the same 300 ms after
//                                                pdf_engine_preload (start-up's window time)
//   kl_pdf_engine_bench search FILE WORD         one whole-document search, prints the hits
//   kl_pdf_engine_bench open-doc FILE WORD [RUNS]  page renders (zoom 100), thumbnails and
//                                                searches of an open document, each done
//                                                twice in turn: with the document the engine
//                                                kept at open, and with that state left out
//                                                (the document loaded again for each
//                                                operation); checks both answer alike
//   kl_pdf_engine_bench corpus FILE OUT.png      open, page 1 at zoom 100 written to OUT.png,
//                                                its thumbnail and the text of page 1; prints
//                                                pages=, open_ms=, render_ms=, thumb_ms= or
//                                                error= (one line)
//   kl_pdf_engine_bench pages FILE N ZOOM        open and render pages 1..N at ZOOM
//   kl_pdf_engine_bench beside FILE N ZOOM       pages 1..N of an open document at ZOOM, each
//                                                asked for 2 ms after another thread started
//                                                rendering page N+p of it (as a prefetch
//                                                does); every other page is marked as asked
//                                                for on screen (it may draw on a copy of the
//                                                document), the others wait for the library:
//                                                median and p95 of each
//   kl_pdf_engine_bench search-beside LONG OTHER WORD  thumbnails and pages (zoom 100) of the
//                                                open document OTHER, idle and then while
//                                                another thread searches LONG for WORD:
//                                                medians of each and their ratio
// The library is found beside the executable (bin/lib/libpdfium.so) or through PDFIUM_DLL_PATH.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "reader/core/engine.hpp"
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The same operation on an open document with and without its kept state, alternately, so
// both sides run on the same build, file, and machine load.
int open_doc(const std::string& path, const std::string& word, int runs) {
  auto meta = kl::pdf_open(source_of(path));
  if (!meta) {
    fmt::print(stderr, "{}\n", meta.error().message);
    return 1;
  }
  const std::uint64_t pages = meta->pages;
  const kl::Document kept = kl::make_document(std::move(*meta), nullptr);
  kl::Document reload = kept;
  reload.engine_doc = nullptr;  // forces the path of a document without state
  if (!kept.engine_doc || pages == 0) {
    fmt::print(stderr, "no state kept at open\n");
    return 1;
  }

  std::vector<double> render_kept, render_reload, thumb_kept, thumb_reload, search_kept,
      search_reload;
  bool same = true;
  // Each pair runs in turn kept-first and reload-first, so that neither side profits from
  // what the other has just warmed.
  const auto pair = [&](int i, auto&& op, std::vector<double>& kept_ms,
                        std::vector<double>& reload_ms) {
    const auto timed = [&](const kl::Document& d, std::vector<double>& out) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = op(d);
      out.push_back(ms_since(t0));
      return r;
    };
    if (i % 2 == 0) {
      auto a = timed(kept, kept_ms);
      auto b = timed(reload, reload_ms);
      same = same && a && b && *a == *b;
    } else {
      auto b = timed(reload, reload_ms);
      auto a = timed(kept, kept_ms);
      same = same && a && b && *a == *b;
    }
  };
  for (int i = 0; i < runs; ++i) {
    // Pages spread over the document, the same page for both sides.
    const auto page = static_cast<std::uint32_t>((std::uint64_t(i) * 97) % pages + 1);
    pair(
        i, [&](const kl::Document& d) { return kl::pdf_render_page(d, page, 100.0f); }, render_kept,
        render_reload);
    pair(
        i, [&](const kl::Document& d) { return kl::pdf_thumbnail(d, page); }, thumb_kept,
        thumb_reload);
  }
  for (int i = 0; i < std::max(4, runs / 8); ++i) {
    pair(
        i,
        [&](const kl::Document& d) {
          return kl::search_pdf(d, word, std::numeric_limits<std::size_t>::max(), {}, nullptr);
        },
        search_kept, search_reload);
  }
  const double rk = median(render_kept), rr = median(render_reload);
  const double tk = median(thumb_kept), tr = median(thumb_reload);
  const double sk = median(search_kept), sr = median(search_reload);
  fmt::print(
      "open-doc pages={} render_ms kept={:.2f} reload={:.2f} speed-up={:.2f}x; "
      "thumbnail_ms kept={:.2f} reload={:.2f} speed-up={:.2f}x (runs={}); "
      "search '{}' ms kept={:.1f} reload={:.1f} ratio={:.2f} (runs={}); answers {}\n",
      pages, rk, rr, rr / rk, tk, tr, tr / tk, render_kept.size(), word, sk, sr, sk / sr,
      search_kept.size(), same ? "identical" : "DIFFER");
  return same ? 0 : 1;
}

}  // namespace

// One file of a corpus: what opens, what the first page looks like, how long it took.
int corpus(const std::string& path, const std::string& out) {
  auto t0 = std::chrono::steady_clock::now();
  auto meta = kl::pdf_open(source_of(path));
  if (!meta) {
    fmt::print("error={}\n", meta.error().message);
    return 0;
  }
  const double open_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  kl::PdfInput in = source_of(path);
  auto page = kl::pdf_render_page(in, 1, 100);
  const double render_ms = ms_since(t0);
  if (!page) {
    fmt::print("pages={} error={}\n", meta->pages, page.error().message);
    return 0;
  }
  t0 = std::chrono::steady_clock::now();
  auto thumb = kl::pdf_thumbnail(in, 1);
  const double thumb_ms = ms_since(t0);
  if (std::FILE* f = std::fopen(out.c_str(), "wb")) {
    std::fwrite(page->bytes.data(), 1, page->bytes.size(), f);
    std::fclose(f);
  }
  fmt::print("pages={} open_ms={:.2f} render_ms={:.2f} thumb_ms={:.2f}{}\n", meta->pages,
             open_ms, render_ms, thumb_ms, thumb ? "" : " thumb_error=" + thumb.error().message);
  return 0;
}

int pages(const std::string& path, int n, float zoom) {
  auto meta = kl::pdf_open(source_of(path));
  if (!meta) return 1;
  kl::PdfInput in = source_of(path);
  const int last = std::min<int>(n, static_cast<int>(meta->pages));
  for (int p = 1; p <= last; ++p)
    if (!kl::pdf_render_page(in, static_cast<std::uint32_t>(p), zoom)) return 1;
  return 0;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * p))];
}

int beside(const std::string& path, int n, float zoom) {
  auto meta = kl::pdf_open(source_of(path));
  if (!meta) return 1;
  const auto pages = static_cast<int>(meta->pages);
  const kl::Document doc = kl::make_document(std::move(*meta), nullptr);
  const int last = std::min(n, pages / 2);
  std::vector<double> marked, waiting;
  for (int p = 1; p <= last; ++p) {
    // Another page starts rendering first (as a prefetch does) and is inside the library when
    // the page is asked for.
    std::thread other([&] { (void)kl::pdf_render_page(doc, static_cast<std::uint32_t>(p + last), zoom); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto t0 = std::chrono::steady_clock::now();
    if (p % 2 == 0) {
      kl::OnScreenRender on_screen;
      if (!kl::pdf_render_page(doc, static_cast<std::uint32_t>(p), zoom)) return 1;
      marked.push_back(ms_since(t0));
    } else {
      if (!kl::pdf_render_page(doc, static_cast<std::uint32_t>(p), zoom)) return 1;
      waiting.push_back(ms_since(t0));
    }
    other.join();
  }
  fmt::print(
      "beside zoom={} on-screen (may use a copy): median={:.1f} p95={:.1f} ms; waiting for the "
      "library: median={:.1f} p95={:.1f} ms; renders={}\n",
      zoom, pct(marked, 0.5), pct(marked, 0.95), pct(waiting, 0.5), pct(waiting, 0.95),
      marked.size() + waiting.size());
  return 0;
}

// Pages of one tab asked for while another tab searches a long document.
int search_beside(const std::string& long_path, const std::string& other_path,
                  const std::string& word) {
  const kl::DocSource long_src = source_of(long_path);
  auto long_meta = kl::pdf_open(long_src);
  auto other_meta = kl::pdf_open(source_of(other_path));
  if (!long_meta || !other_meta) {
    fmt::print(stderr, "open failed\n");
    return 1;
  }
  const int pages = static_cast<int>(std::min<std::uint64_t>(other_meta->pages, 20));
  const kl::Document other = kl::make_document(std::move(*other_meta), nullptr);
  const kl::PdfInput in(other);
  auto ask = [&](std::vector<double>& thumbs, std::vector<double>& renders, int rounds) {
    for (int r = 0; r < rounds; ++r)
      for (int p = 1; p <= pages; ++p) {
        auto t0 = std::chrono::steady_clock::now();
        if (!kl::pdf_thumbnail(in, static_cast<std::uint32_t>(p))) return false;
        thumbs.push_back(ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        if (!kl::pdf_render_page(in, static_cast<std::uint32_t>(p), 100.0f)) return false;
        renders.push_back(ms_since(t0));
      }
    return true;
  };
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<double> idle_thumbs, idle_renders, busy_thumbs, busy_renders;
  if (!ask(idle_thumbs, idle_renders, 2)) return 1;
  std::atomic<bool> done{false};
  double search_ms = 0;
  std::size_t hits = 0;
  std::thread searcher([&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = kl::search_pdf(long_src, word, std::numeric_limits<std::size_t>::max(), {}, nullptr);
    search_ms = ms_since(t0);
    hits = r ? r->total : 0;
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (!done) {
    if (!ask(busy_thumbs, busy_renders, 1)) break;
  }
  searcher.join();
  fmt::print(
      "search-beside: search {:.0f} ms ({} hits); other tab idle: thumb {:.1f} ms, page {:.1f} "
      "ms; during the search: thumb {:.1f} ms ({:.2f}x), page {:.1f} ms ({:.2f}x); asked {}\n",
      search_ms, hits, med(idle_thumbs), med(idle_renders), med(busy_thumbs),
      med(busy_thumbs) / med(idle_thumbs), med(busy_renders),
      med(busy_renders) / med(idle_renders), busy_thumbs.size() + busy_renders.size());
  return 0;
}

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
  if (args.size() == 4 && args[0] == "search-beside")
    return search_beside(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "corpus") return corpus(args[1], args[2]);
  if (args.size() == 4 && args[0] == "pages")
    return pages(args[1], std::atoi(args[2].c_str()), std::strtof(args[3].c_str(), nullptr));
  if (args.size() == 4 && args[0] == "beside")
    return beside(args[1], std::atoi(args[2].c_str()), std::strtof(args[3].c_str(), nullptr));
  if ((args.size() == 3 || args.size() == 4) && args[0] == "open-doc")
    return open_doc(args[1], args[2],
                    args.size() == 4 ? std::max(1, std::atoi(args[3].c_str())) : 40);
  fmt::print(stderr,
             "usage: kl_pdf_engine_bench first-page FILE [RUNS] | search FILE WORD | "
             "open-doc FILE WORD [RUNS]\n");
  return 2;
}
