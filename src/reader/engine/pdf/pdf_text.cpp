// The text of a PDF: the whole document's text, one page's text layer, and search.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <sched.h>

#include <fmt/format.h>

#include "reader/engine/pdf/pdf_common.hpp"
#include "reader/engine/pdf/pdf_document.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"

namespace kl {
namespace {

using namespace pdfium;

// The document text stops after the page that takes it past this many bytes.
constexpr std::size_t kTextPayloadLimit = 2'097'150;
// Snippets stop growing once they are longer than this many bytes.
constexpr std::size_t kSnippetLimit = 119;

// A rectangle in PDF user space, normalised: left <= right, bottom <= top.
struct UserRect {
  double left, bottom, right, top;
};

// The rectangles PDFium gives for a run of characters; a failing read ends the list.
std::vector<UserRect> run_rects(const Api& api, FPDF_TEXTPAGE tp, int start, int count) {
  std::vector<UserRect> out;
  const int n = call(api.FPDFText_CountRects, tp, start, count);
  for (int i = 0; i < n; ++i) {
    double l = 0, t = 0, r = 0, b = 0;
    if (!call(api.FPDFText_GetRect, tp, i, &l, &t, &r, &b)) break;
    out.push_back({std::min(l, r), std::min(b, t), std::max(l, r), std::max(b, t)});
  }
  return out;
}

std::string units_to_utf8(const unsigned short* buf, std::size_t size, int got) {
  if (got <= 0) return {};
  std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(got), size);
  while (units > 0 && buf[units - 1] == 0) --units;
  return utf16_to_utf8({buf, units});
}

// Most rectangles asked for (a line, a search hit) hold a short text: one call into a
// buffer on the stack reads it. A text that fills that buffer may have been cut, so its
// length is asked for and the whole text read.
std::string bounded_text(const Api& api, FPDF_TEXTPAGE tp, const UserRect& r) {
  std::array<unsigned short, 256> small{};
  const int first = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom,
                         small.data(), static_cast<int>(small.size()));
  if (first < static_cast<int>(small.size())) return units_to_utf8(small.data(), small.size(), first);
  const int n = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom, nullptr, 0);
  if (n <= 0) return {};
  std::vector<unsigned short> buf(static_cast<std::size_t>(n) + 1, 0);
  int got = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom, buf.data(),
                 static_cast<int>(buf.size()));
  return units_to_utf8(buf.data(), buf.size(), got);
}

// The page-fraction convention of text items and search hits.
PageRect to_page_rect(const UserRect& r, float w, float h) {
  return {static_cast<float>(r.left) / w, static_cast<float>(r.bottom) / h,
          static_cast<float>(r.right - r.left) / w, static_cast<float>(r.top - r.bottom) / h};
}

// Whether any run of the page has text other than white space.
bool page_has_text(const Api& api, FPDF_TEXTPAGE tp) {
  const int n = call(api.FPDFText_CountChars, tp);
  for (const UserRect& r : run_rects(api, tp, 0, n)) {
    if (!pdf::trim_ws(bounded_text(api, tp, r)).empty()) return true;
  }
  return false;
}

// What a search looks for on every page.
struct PageSearch {
  unsigned long flags = 0;
  const unsigned short* what = nullptr;
  std::size_t limit = 0;  // a page stops after this many hits
  std::atomic<bool> text_seen{false};
};

// What one page gave a search.
struct PageHits {
  std::vector<SearchHit> hits;
  bool done = false;
  bool failed = false;  // the page or its text could not be loaded
};

// The hits of one page in text order, at most `search.limit` of them.
void search_one_page(const Api& api, const PdfDoc& doc, int i, PageSearch& search, PageHits& out) {
  out.done = true;
  Page page = load_page(api, doc, i);
  if (!page) {
    out.failed = true;
    return;
  }
  const float w = call(api.FPDF_GetPageWidthF, page.get());
  const float h = call(api.FPDF_GetPageHeightF, page.get());
  TextPage tp = load_text_page(api, page);
  if (!tp) {
    out.failed = true;
    return;
  }
  if (!search.text_seen.load(std::memory_order_relaxed) && page_has_text(api, tp.get()))
    search.text_seen.store(true, std::memory_order_relaxed);

  Owned<FPDF_SCHHANDLE> find(call(api.FPDFText_FindStart, tp.get(), search.what, search.flags, 0),
                             api.FPDFText_FindClose);
  if (!find) return;
  while (out.hits.size() < search.limit && call(api.FPDFText_FindNext, find.get())) {
    const int start = call(api.FPDFText_GetSchResultIndex, find.get());
    const int n = call(api.FPDFText_GetSchCount, find.get());
    SearchHit hit;
    hit.page = static_cast<std::uint32_t>(i) + 1;
    for (const UserRect& r : run_rects(api, tp.get(), start, n)) {
      if (w > 0 && h > 0) hit.rects.push_back(to_page_rect(r, w, h));
      if (hit.text.size() <= kSnippetLimit) hit.text += bounded_text(api, tp.get(), r);
    }
    if (hit.rects.empty()) continue;
    out.hits.push_back(std::move(hit));
  }
}

// The pages' hits in page order up to the cap. A page left unsearched before the cap was
// reached means the search was cancelled; a page that failed fails the search, as it would
// have failed the walk through the pages that reached it.
std::optional<SearchResult> merge_pages(std::vector<PageHits>& pages, std::size_t max_hits,
                                        int count, bool text_seen) {
  SearchResult result;
  for (PageHits& page : pages) {
    if (!page.done) {
      result.cancelled = true;
      break;
    }
    if (page.failed) return std::nullopt;
    for (SearchHit& hit : page.hits) {
      if (result.hits.size() >= max_hits) {
        result.truncated = true;
        break;
      }
      result.hits.push_back(std::move(hit));
    }
    if (result.truncated) break;
  }
  result.total = result.hits.size();
  result.no_text_layer = !text_seen && count > 0;
  return result;
}

// A document long enough to share out is searched by a thread per core the process may run
// on (at most one per eight pages), each on a document of its own, when the library allows
// text pages of different documents to be worked on at once; the operation's session is held
// meanwhile, so nothing else calls in. The count follows the cores the machine has, never how
// busy they are at the moment: on a busy machine the scheduler shares the cores out, and a
// search with fewer threads than cores only got a smaller share of them.
constexpr std::size_t kMaxSearchThreads = 64;  // each thread holds a document of its own
constexpr int kPagesPerThread = 8;

// The cores this process may run on (its affinity mask), else the machine's.
std::size_t pdf_search_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}
std::atomic<std::size_t> g_fixed_threads{0};

std::size_t search_threads(const Api& api, int count) {
  if (!api.KLPDF_ConcurrentTextDocuments || !call(api.KLPDF_ConcurrentTextDocuments)) return 1;
  const std::size_t by_pages = static_cast<std::size_t>(std::max(count, 0) / kPagesPerThread);
  if (const std::size_t fixed = g_fixed_threads.load(); fixed > 0)
    return std::max<std::size_t>(1, std::min(fixed, by_pages));
  static const std::size_t cores = pdf_search_cores();
  return std::max<std::size_t>(1, std::min({kMaxSearchThreads, cores, by_pages}));
}

// Pages are handed out in order, one at a time, to the threads; once the pages searched
// without a gap from the first hold more hits than the cap, or one of them failed, no
// later page is handed out.
void search_pages_concurrently(Session& session, const PdfDoc& first, const PdfInput& in,
                               const std::optional<pdf::OpDoc::FileId>& file_before,
                               PageSearch& search, std::size_t max_hits, const CancelFlag& cancel,
                               std::size_t threads, std::vector<PageHits>& pages) {
  const Api& api = session.api();
  const int count = static_cast<int>(pages.size());
  // The other threads' documents, loaded one after the other here. They must be the file
  // the first one is: a file changed meanwhile leaves the search to the first alone.
  std::vector<PdfDoc> more;
  for (std::size_t t = 1; t < threads; ++t) {
    auto d = load_document(api, pdf::pdf_source(in.src), Forms::Skip);
    if (!d || page_count(api, *d) != count) break;
    more.push_back(std::move(*d));
  }
  if (!in.src.data && (!file_before || pdf::OpDoc::file_id(in.src.file.path) != file_before))
    more.clear();
  std::mutex m;
  int next = 0, stop_at = count, frontier = 0;
  std::size_t found = 0;
  std::exception_ptr error;
  // The thread on the operation's own document holds the session: between its pages it lets
  // the operations waiting for the library in. The others work on documents of their own.
  auto work = [&](const PdfDoc& doc, bool holds_session) {
    try {
      for (;;) {
        if (holds_session) session.let_waiting_operations_in();
        int i;
        {
          std::lock_guard lock(m);
          if (next >= stop_at || error || (cancel && cancel->load())) return;
          i = next++;
        }
        PageHits page;
        search_one_page(api, doc, i, search, page);
        std::lock_guard lock(m);
        pages[static_cast<std::size_t>(i)] = std::move(page);
        while (frontier < count && pages[static_cast<std::size_t>(frontier)].done) {
          const PageHits& f = pages[static_cast<std::size_t>(frontier++)];
          found += f.hits.size();
          if (f.failed || found > max_hits) stop_at = std::min(stop_at, frontier);
        }
      }
    } catch (...) {
      std::lock_guard lock(m);
      if (!error) error = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (const PdfDoc& d : more) {
      try {
        helpers.emplace_back(work, std::cref(d), false);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones started share the pages
      }
    }
    work(first, true);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace

std::optional<TextContent> pdf_text_payload(const PdfInput& in) {
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  std::string text;
  const int count = page_count(api, *doc);
  for (int i = 0; i < count; ++i) {
    Page page = load_page(api, *doc, i);
    if (!page) return std::nullopt;
    TextPage tp = load_text_page(api, page);
    if (!tp) return std::nullopt;
    const float w = call(api.FPDF_GetPageWidthF, page.get());
    const float h = call(api.FPDF_GetPageHeightF, page.get());
    text += bounded_text(api, tp.get(), UserRect{0, 0, w, h});
    const bool past_limit = text.size() > kTextPayloadLimit;
    text += '\n';
    if (past_limit) break;
  }
  if (pdf::trim_ws(text).empty()) return std::nullopt;
  TextContent c;
  c.encoding = "utf-8";
  c.confidence = 1.0f;
  c.line_ending.assign(1, '\n');  // not "\n": GCC 12 -O3 warns falsely (-Wrestrict)
  c.text = std::move(text);
  c.truncated = false;
  return c;
}

std::optional<std::vector<TextItem>> pdf_page_text_layout(const PdfInput& in,
                                                          std::uint32_t page) {
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  const std::uint32_t index = page == 0 ? 0 : page - 1;
  if (index >= static_cast<std::uint32_t>(page_count(api, *doc))) return std::nullopt;
  Page p = load_page(api, *doc, static_cast<int>(index));
  if (!p) return std::nullopt;
  const float w = call(api.FPDF_GetPageWidthF, p.get());
  const float h = call(api.FPDF_GetPageHeightF, p.get());
  if (!(w > 0) || !(h > 0)) return std::vector<TextItem>{};
  TextPage tp = load_text_page(api, p);
  if (!tp) return std::nullopt;

  std::vector<TextItem> items;
  const int n = call(api.FPDFText_CountChars, tp.get());
  for (const UserRect& r : run_rects(api, tp.get(), 0, n)) {
    std::string text = bounded_text(api, tp.get(), r);
    if (pdf::trim_ws(text).empty()) continue;
    items.push_back(TextItem{std::move(text), to_page_rect(r, w, h)});
  }
  return items;
}

void set_pdf_search_threads(std::size_t threads) {
  g_fixed_threads.store(threads);
}

std::optional<SearchResult> search_pdf(const PdfInput& in, std::string_view query,
                                       std::size_t max_hits, SearchOptions options,
                                       const CancelFlag& cancel) {
  const std::string_view q = pdf::trim_ws(query);
  if (q.empty()) return SearchResult{};

  // Taken before the document is: threads that load it again check that it is still this file.
  const auto file_before = in.src.data ? std::nullopt : pdf::OpDoc::file_id(in.src.file.path);
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  // A search of a long document offers the library to the operations waiting for it (the
  // pages and thumbnails of other tabs) between its pages, rather than keeping them all
  // waiting until it ends.
  PageSearch search;
  if (options.case_sensitive) search.flags |= kMatchCase;
  if (options.whole_word) search.flags |= kMatchWholeWord;
  // UTF-16 with its terminating zero, as FPDFText_FindStart reads it.
  const std::u16string needle = utf8_to_utf16(q);
  search.what = reinterpret_cast<const unsigned short*>(needle.c_str());
  // One hit past the cap tells that the cap cut the list (no cap at all: every hit).
  search.limit = max_hits == std::numeric_limits<std::size_t>::max() ? max_hits : max_hits + 1;

  const int count = page_count(api, *doc);
  std::vector<PageHits> pages(static_cast<std::size_t>(count));
  const std::size_t threads = search_threads(api, count);
  if (threads > 1) {
    search_pages_concurrently(*session, *doc, in, file_before, search, max_hits, cancel, threads,
                              pages);
  } else {
    std::size_t found = 0;
    for (int i = 0; i < count && found <= max_hits; ++i) {
      if (i > 0) session->let_waiting_operations_in();
      if (cancel && cancel->load()) break;
      PageHits& page = pages[static_cast<std::size_t>(i)];
      search_one_page(api, *doc, i, search, page);
      if (page.failed) break;
      found += page.hits.size();
    }
  }
  return merge_pages(pages, max_hits, count, search.text_seen.load());
}

}  // namespace kl
