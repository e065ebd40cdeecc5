// Pages that once hung the reader, froze every other PDF or answered wrongly, through the
// engine: each gives its page, its text or a clear error within the render budget.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;
using Clock = std::chrono::steady_clock;

DocSource torture(const std::string& name) {
  DocSource s;
  const std::string path = KL_FIXTURES_DIR "/pdf-torture/" + name;
  s.file = FileRef{path, name, "pdf", read_file(path).size(), 0};
  return s;
}

// Restores the budgets a test changed.
class BudgetScope {
 public:
  explicit BudgetScope(RenderBudgets b) : saved_(pdf_render_budgets()) { set_pdf_render_budgets(b); }
  ~BudgetScope() { set_pdf_render_budgets(saved_); }

 private:
  RenderBudgets saved_;
};

TEST(PdfTorture, PagesThatHungUnderCairoRender) {
  for (const char* name : {"shading1.pdf", "type3-cycle.pdf", "hairlines.pdf", "rtl.pdf"}) {
    const DocSource src = torture(name);
    auto page = pdf_render_page(src, 1, 100);
    ASSERT_TRUE(page) << name << ": " << page.error().message;
    EXPECT_EQ(decode_png(page->bytes).width, 612) << name;
    auto thumb = pdf_thumbnail(src, 1);
    ASSERT_TRUE(thumb) << name << ": " << thumb.error().message;
  }
}

TEST(PdfTorture, ADamagedPageSaysSo) {
  const DocSource src = torture("damaged.pdf");
  auto meta = pdf_open(src);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 3u);
  EXPECT_TRUE(pdf_render_page(src, 1, 100));
  auto broken = pdf_render_page(src, 3, 100);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), reader_error_generic("取页失败：第 3 页已损坏，无法读取"));
}

// A page past its budget stops with an error, and the next request may try again.
TEST(PdfTorture, ARenderPastItsBudgetStopsWithAnError) {
  const DocSource src = torture("slow.pdf");
  {
    BudgetScope short_budget({std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    auto r = pdf_render_page(src, 1, 100);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("渲染超时：第 1 页")) << r.error().message;
    EXPECT_FALSE(pdf_thumbnail(src, 1));
  }
  EXPECT_TRUE(pdf_render_page(src, 1, 25));
}

// While one document's page draws to the end of its budget, another document's page is
// served as soon as the budget runs out: the lock is not held past it.
TEST(PdfTorture, ASlowPageHoldsOtherDocumentsNoLongerThanItsBudget) {
  // Short enough that the slow page never finishes inside it, even on an idle fast machine.
  const auto budget = std::chrono::milliseconds(100);
  BudgetScope scope({budget, budget});
  std::promise<void> started;
  auto slow = std::async(std::launch::async, [&] {
    started.set_value();
    return pdf_render_page(torture("slow.pdf"), 1, 100);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto begin = Clock::now();
  auto other = pdf_render_page(file_source("letter.pdf"), 1, 100);
  const auto waited = Clock::now() - begin;
  // The other page runs under the same short budget: on a loaded machine it may run out of
  // its own time, which is an answer too. What must not happen is waiting on the slow page.
  if (!other) {
    EXPECT_TRUE(other.error().message.starts_with("渲染超时")) << other.error().message;
  }
  // Budget plus one second for the other page, plus one of slack: the suites run in
  // parallel on loaded machines, where a thread can wait that long for a core.
  EXPECT_LT(waited, budget + std::chrono::seconds(2));
  EXPECT_FALSE(slow.get());
}

TEST(PdfTorture, EncryptedAndRightToLeftTextIsSearchable) {
  struct Case {
    const char* file;
    const char* query;
    std::size_t hits;
  } cases[] = {{"aes256.pdf", "kestrel", 1}, {"aes256.pdf", "e", 11},
               {"rtl.pdf", "שלום", 1},       {"rtl.pdf", "بالعالم", 1}};
  for (const Case& c : cases) {
    auto result = search_pdf(torture(c.file), c.query, 500, {}, nullptr);
    ASSERT_TRUE(result) << c.file;
    EXPECT_EQ(result->hits.size(), c.hits) << c.file << " " << c.query;
  }
  auto text = pdf_text_payload(torture("rtl.pdf"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->text.find("שלום עולם"), std::string::npos) << text->text;
}

}  // namespace
}  // namespace kl
