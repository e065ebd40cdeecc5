// Text payload, text layer and search through the library built with the program.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

void expect_unit_rect(const PageRect& r) {
  EXPECT_GE(r[0], 0.0f);
  EXPECT_GE(r[1], 0.0f);
  EXPECT_GT(r[2], 0.0f);
  EXPECT_GT(r[3], 0.0f);
  EXPECT_LE(r[0] + r[2], 1.0001f);
  EXPECT_LE(r[1] + r[3], 1.0001f);
}

TEST(PdfTextPayload, EveryPageFollowedByANewline) {
  auto t = pdf_text_payload(file_source("letter.pdf"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->encoding, "utf-8");
  EXPECT_EQ(t->confidence, 1.0f);
  EXPECT_EQ(t->line_ending, "\n");
  EXPECT_FALSE(t->raw_text);
  EXPECT_FALSE(t->sanitize);
  EXPECT_FALSE(t->truncated);
  const auto p1 = t->text.find("Sample page 1");
  const auto p2 = t->text.find("Sample page 2");
  const auto p3 = t->text.find("Sample page 3");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  EXPECT_TRUE(t->text.ends_with("\n"));
}

TEST(PdfTextPayload, ScannedDocumentHasNone) {
  EXPECT_FALSE(pdf_text_payload(file_source("scanned.pdf")));
}

TEST(PdfTextLayout, RunsWithPageFractions) {
  auto items = pdf_page_text_layout(file_source("letter.pdf"), 1);
  ASSERT_TRUE(items);
  ASSERT_FALSE(items->empty());
  std::string all;
  for (const TextItem& it : *items) {
    expect_unit_rect(it.rect);
    all += it.text;
  }
  EXPECT_NE(all.find("Sample page 1"), std::string::npos) << all;
  // The title line sits near the top: its bottom is above the page's middle.
  for (const TextItem& it : *items) {
    if (it.text.find("Sample page 1") != std::string::npos) {
      EXPECT_GT(it.rect[1], 0.5f);
    }
  }
}

TEST(PdfTextLayout, PageZeroIsPageOneAndPastTheEndIsNone) {
  EXPECT_EQ(pdf_page_text_layout(file_source("letter.pdf"), 0),
            pdf_page_text_layout(file_source("letter.pdf"), 1));
  EXPECT_FALSE(pdf_page_text_layout(file_source("letter.pdf"), 4));
}

TEST(PdfTextLayout, ScannedPageHasAnEmptyLayer) {
  auto items = pdf_page_text_layout(file_source("scanned.pdf"), 1);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

struct LimitCase {
  const char* file;
  std::size_t hits;
  bool truncated;
};

TEST(PdfSearch, HitLimitAndTruncation) {
  const LimitCase cases[] = {
      {"hits-600.pdf", 500, true},   // more matches than the limit
      {"hits-500.pdf", 500, false},  // exactly the limit
  };
  for (const LimitCase& c : cases) {
    auto r = search_pdf(file_source(c.file), "falcon", 500, {}, nullptr);
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->hits.size(), c.hits) << c.file;
    EXPECT_EQ(r->total, c.hits) << c.file;
    EXPECT_EQ(r->truncated, c.truncated) << c.file;
    EXPECT_FALSE(r->no_text_layer);
    EXPECT_FALSE(r->cancelled);
    ASSERT_FALSE(r->hits.empty());
    EXPECT_EQ(r->hits.front().page, 1u);
    EXPECT_EQ(r->hits.back().page, 3u);  // 200 hits a page
    for (const SearchHit& h : r->hits) {
      ASSERT_FALSE(h.rects.empty());
      expect_unit_rect(h.rects.front());
      EXPECT_NE(h.text.find("falcon"), std::string::npos) << h.text;
      EXPECT_FALSE(h.ordinal);
    }
  }
  // Every match of the 600 is found with a larger limit.
  auto all = search_pdf(file_source("hits-600.pdf"), "falcon", 1000, {}, nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 600u);
  EXPECT_FALSE(all->truncated);
  // And with no limit at all (the largest count there is), not none.
  auto unlimited = search_pdf(file_source("hits-600.pdf"), "falcon",
                              std::numeric_limits<std::size_t>::max(), {}, nullptr);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->total, 600u);
  EXPECT_FALSE(unlimited->truncated);
}

TEST(PdfSearch, Options) {
  // "Body text of page N with a kestrel." on each of the three pages.
  auto plain = search_pdf(file_source("letter.pdf"), "KESTREL", 500, {}, nullptr);
  auto cased = search_pdf(file_source("letter.pdf"), "KESTREL", 500, {true, false}, nullptr);
  auto word = search_pdf(file_source("letter.pdf"), "kest", 500, {false, true}, nullptr);
  auto part = search_pdf(file_source("letter.pdf"), "kest", 500, {false, false}, nullptr);
  ASSERT_TRUE(plain && cased && word && part);
  EXPECT_EQ(plain->total, 3u);
  EXPECT_EQ(cased->total, 0u);
  EXPECT_EQ(word->total, 0u);
  EXPECT_EQ(part->total, 3u);
}

TEST(PdfSearch, QueryIsTrimmedAndBlankQueryIsEmpty) {
  auto r = search_pdf(file_source("letter.pdf"), "  kestrel \n", 500, {}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total, 3u);
  auto blank = search_pdf(file_source("letter.pdf"), "   ", 500, {}, nullptr);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, SearchResult{});
}

TEST(PdfSearch, ScannedDocumentHasNoTextLayer) {
  auto r = search_pdf(file_source("scanned.pdf"), "scanned", 500, {}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hits.empty());
  EXPECT_EQ(r->total, 0u);
  EXPECT_TRUE(r->no_text_layer);
  EXPECT_FALSE(r->truncated);
}

TEST(PdfSearch, DocumentThatDoesNotLoadGivesNone) {
  DocSource missing = file_source("letter.pdf");
  missing.file.path = kDir + "gone.pdf";
  EXPECT_FALSE(search_pdf(missing, "kestrel", 500, {}, nullptr));
}

TEST(PdfSearch, CancelFlagSetFromAnotherThread) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::optional<SearchResult> result;
  {
    // Hold the library while the search thread starts, so it waits for the lock; the flag is
    // set from this thread meanwhile, and the search must read it before its first page.
    auto session = pdfium::begin_session();
    ASSERT_TRUE(session);
    std::thread searcher([&] {
      result = search_pdf(file_source("hits-600.pdf"), "falcon", 500, {}, flag);
    });
    flag->store(true);
    session = std::unexpected(ReaderError{});  // releases the lock
    searcher.join();
  }
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->truncated);
  EXPECT_TRUE(result->hits.empty());
  // An unset flag changes nothing.
  auto unset = std::make_shared<std::atomic<bool>>(false);
  auto r = search_pdf(file_source("hits-600.pdf"), "falcon", 500, {}, unset);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->cancelled);
  EXPECT_TRUE(r->truncated);
}

TEST(PdfSearch, CancelDuringTheSearchKeepsTheHitsSoFar) {
  // A flag set while the search runs stops it between pages: some pages' hits, never a
  // truncation. The flag is set from another thread as soon as the search has begun.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([&] { flag->store(true); });
  auto r = search_pdf(file_source("hits-600.pdf"), "falcon", 10000, {}, flag);
  setter.join();
  ASSERT_TRUE(r);
  if (r->cancelled) {
    EXPECT_EQ(r->hits.size() % 200, 0u);  // whole pages only
    EXPECT_LT(r->total, 600u);
  } else {
    EXPECT_EQ(r->total, 600u);  // the search ended before the flag was set
  }
  EXPECT_FALSE(r->truncated);
}

// pages-64.pdf: page N holds "falcon" (N % 7) + 1 times, one a line from the top. Long
// enough that the search shares its pages out between threads.
constexpr std::uint32_t kLongPages = 64;
std::vector<std::uint32_t> long_document_hit_pages() {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t n = 1; n <= kLongPages; ++n) pages.insert(pages.end(), n % 7 + 1, n);
  return pages;
}

// The long-document tests run with the search on one thread and shared out to four: the
// answers are the same.
class PdfSearchThreads : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { set_pdf_search_threads(GetParam()); }
  void TearDown() override { set_pdf_search_threads(0); }
};
INSTANTIATE_TEST_SUITE_P(OneAndFour, PdfSearchThreads,
                         ::testing::Values(std::size_t{1}, std::size_t{4}));

TEST(PdfSearch, LibraryBuiltWithTheProgramLetsTextPagesBeReadAtOnce) {
  // Else the four-thread cases below would run on one thread unnoticed.
  auto session = pdfium::begin_session();
  ASSERT_TRUE(session);
  ASSERT_NE(session->api().KLPDF_ConcurrentTextDocuments, nullptr);
  EXPECT_EQ(session->api().KLPDF_ConcurrentTextDocuments(), 1);
}

TEST_P(PdfSearchThreads, LongDocumentGivesHitsInPageOrderAtEveryLimit) {
  const std::vector<std::uint32_t> want = long_document_hit_pages();
  const std::size_t total = want.size();
  for (std::size_t limit :
       {total + 10, total, total - 1, std::size_t{100}, std::size_t{3}, std::size_t{0}}) {
    auto r = search_pdf(file_source("pages-64.pdf"), "falcon", limit, {}, nullptr);
    ASSERT_TRUE(r) << limit;
    ASSERT_EQ(r->hits.size(), std::min(limit, total)) << limit;
    EXPECT_EQ(r->total, r->hits.size());
    EXPECT_EQ(r->truncated, limit < total) << limit;
    EXPECT_FALSE(r->cancelled);
    EXPECT_FALSE(r->no_text_layer);
    for (std::size_t i = 0; i < r->hits.size(); ++i) {
      const SearchHit& h = r->hits[i];
      ASSERT_EQ(h.page, want[i]) << "hit " << i << " at limit " << limit;
      ASSERT_EQ(h.rects.size(), 1u);
      expect_unit_rect(h.rects.front());
      EXPECT_EQ(h.text, "falcon");
      // Lines from the top down within a page.
      if (i > 0 && r->hits[i - 1].page == h.page) {
        EXPECT_LT(h.rects.front()[1], r->hits[i - 1].rects.front()[1]) << "hit " << i;
      }
    }
  }
  // A phrase: the third line exists on the pages whose N % 7 is 2 or more.
  auto third = search_pdf(file_source("pages-64.pdf"), "line 3 falcon", 500, {}, nullptr);
  ASSERT_TRUE(third);
  std::vector<std::uint32_t> pages;
  for (const SearchHit& h : third->hits) pages.push_back(h.page);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = 1; n <= kLongPages; ++n)
    if (n % 7 >= 2) expected.push_back(n);
  EXPECT_EQ(pages, expected);
  // A word that is nowhere reads every page and finds nothing.
  auto none = search_pdf(file_source("pages-64.pdf"), "zebra", 500, {}, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, SearchResult{});
}

TEST_P(PdfSearchThreads, LongDocumentCancelledKeepsWholePagesFromTheFirst) {
  const std::vector<std::uint32_t> want = long_document_hit_pages();
  for (int round = 0; round < 5; ++round) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
      flag->store(true);
    });
    auto r = search_pdf(file_source("pages-64.pdf"), "falcon", 10000, {}, flag);
    setter.join();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->truncated);
    if (!r->cancelled) {
      EXPECT_EQ(r->total, want.size());
      continue;
    }
    ASSERT_LT(r->hits.size(), want.size());
    for (std::size_t i = 0; i < r->hits.size(); ++i) ASSERT_EQ(r->hits[i].page, want[i]);
    // The last page given is given whole.
    if (!r->hits.empty()) {
      EXPECT_NE(want[r->hits.size()], r->hits.back().page);
    }
  }
}

TEST_P(PdfSearchThreads, LongDocumentFromMemoryAndTwoSearchesAtOnce) {
  Bytes bytes = read_file(kDir + "pages-64.pdf");
  const DocSource mem = memory_source(kDir + "pages-64.pdf", std::move(bytes));
  std::optional<SearchResult> a, b;
  std::thread other(
      [&] { a = search_pdf(file_source("pages-64.pdf"), "falcon", 500, {}, nullptr); });
  b = search_pdf(mem, "falcon", 500, {}, nullptr);
  other.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->total, long_document_hit_pages().size());
}

TEST(PdfSearch, FromMemory) {
  Bytes entry = read_zip_entry(kDir + "letter.zip", "docs/letter.pdf");
  auto r = search_pdf(memory_source(kDir + "letter.zip::docs/letter.pdf", std::move(entry)),
                      "kestrel", 500, {}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total, 3u);
  EXPECT_EQ(r->hits[1].page, 2u);
}

}  // namespace
}  // namespace kl
