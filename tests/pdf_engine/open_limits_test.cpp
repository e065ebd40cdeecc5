// Documents at the edges of what opens: page trees that cannot be read, and more pages than
// 16 bits can count. The files are written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "pdf_objects.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace pdftest;

// A PDF of `pages` small pages sharing one content stream, with a flat page tree whose
// /Count is `count` (the true number unless given), and exact cross-reference offsets.
std::string make_pdf(int pages, long long count = -1) {
  const std::string content = "BT /F1 12 Tf 20 20 Td (Page) Tj ET";
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  kids.reserve(static_cast<std::size_t>(pages) * 10);
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    std::to_string(count < 0 ? pages : count) +
                    " /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >> >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
  return kltest::pdf_from_objects(objects);
}

class PdfLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kl-pdf-limits-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  DocSource write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    DocSource s;
    s.file = FileRef{p.string(), name, "pdf", bytes.size(), 0};
    return s;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(PdfLimits, UnreadablePageTreesRefuseAtOpen) {
  // A linearized file cut short, the way an interrupted download leaves it.
  write("whole.pdf", make_pdf(20));
  const std::string cmd = "qpdf --linearize '" + (dir_ / "whole.pdf").string() + "' '" +
                          (dir_ / "lin.pdf").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "qpdf is needed to make a linearized file";
  const std::string lin = read(dir_ / "lin.pdf");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut-10.pdf", lin.substr(0, lin.size() / 10)},
      {"cut-50.pdf", lin.substr(0, lin.size() / 2)},
      {"count-max.pdf", make_pdf(2, 2147483647)},
  };
  for (const auto& c : cases) {
    auto meta = pdf_open(write(c.name, c.bytes));
    ASSERT_FALSE(meta) << c.name << " opened with " << meta->pages << " pages";
    EXPECT_EQ(meta.error().title, "无法打开该文件") << c.name;
    EXPECT_TRUE(meta.error().message.starts_with("PDF 打开失败："))
        << c.name << ": " << meta.error().message;

    // From memory (an archive entry), with the entry's text.
    auto in_memory = pdf_open(
        memory_source("/a.zip::" + std::string(c.name), Bytes(c.bytes.begin(), c.bytes.end())));
    ASSERT_FALSE(in_memory) << c.name;
    EXPECT_TRUE(in_memory.error().message.starts_with("PDF 打开失败（条目可能已加密或损坏）："))
        << c.name;
  }
}

// A document that needs a password is protected, not damaged: the protected-document kind,
// from a file and from memory, whatever tool encrypted it. No password is ever tried.
TEST_F(PdfLimits, UserPasswordDocumentsAreProtectedNotDamaged) {
  write("plain.pdf", make_pdf(2));
  const std::string plain = (dir_ / "plain.pdf").string();
  struct Maker {
    const char* name;
    std::string cmd;
  };
  const auto out = [&](const char* name) { return "'" + (dir_ / name).string() + "'"; };
  const Maker makers[] = {
      {"aes256.pdf", "qpdf --encrypt secret owner 256 -- '" + plain + "' " + out("aes256.pdf")},
      {"aes128.pdf", "qpdf --encrypt secret owner 128 --use-aes=y -- '" + plain + "' " +
                         out("aes128.pdf")},
      {"rc4.pdf", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sUserPassword=secret "
                  "-sOwnerPassword=owner -dEncryptionR=3 -dKeyLength=128 -o " +
                      out("rc4.pdf") + " '" + plain + "'"},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(std::system(m.cmd.c_str()), 0) << m.cmd;
    auto meta = pdf_open(write(m.name, read(dir_ / m.name)));
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error().kind, ReaderErrorKind::EncryptedArchive);
    EXPECT_EQ(meta.error().title, "暂不支持带密码的 PDF");
    EXPECT_EQ(meta.error().message, "PDF 打开失败：文档有密码保护（错误码 4）");
    const std::string bytes = read(dir_ / m.name);
    auto in_memory = pdf_open(memory_source("/a.zip::" + std::string(m.name),
                                            Bytes(bytes.begin(), bytes.end())));
    ASSERT_FALSE(in_memory);
    EXPECT_EQ(in_memory.error().kind, ReaderErrorKind::EncryptedArchive);
    EXPECT_EQ(in_memory.error().title, "暂不支持带密码的 PDF");
  }
  // A damaged file stays what it is.
  auto damaged = pdf_open(write("damaged.pdf", "%PDF-1.4\nnot a document\n"));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ReaderErrorKind::Generic);
}

// A search through a long document lets the other operations in between its pages: the
// thumbnail of another document is drawn while the search still runs, on one thread and on
// several.
TEST_F(PdfLimits, LongSearchLetsOtherDocumentsDrawMeanwhile) {
  const DocSource long_doc = write("pages-70000.pdf", make_pdf(70000));
  const DocSource other = write("other.pdf", make_pdf(3));
  ASSERT_TRUE(pdf_open(other));
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    set_pdf_search_threads(threads);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> started{false};
    std::optional<SearchResult> result;
    std::thread search([&] {
      started = true;
      result = search_pdf(long_doc, "Page", 500, {}, cancel);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the search
    const auto t0 = std::chrono::steady_clock::now();
    auto thumb = pdf_thumbnail(other, 2);
    const auto waited = std::chrono::steady_clock::now() - t0;
    cancel->store(true);
    search.join();
    ASSERT_TRUE(thumb) << thumb.error().message;
    ASSERT_TRUE(result);
    // The search was still going when the thumbnail came: it did not wait for its end.
    EXPECT_TRUE(result->cancelled) << "thumbnail after "
                                   << std::chrono::duration<double>(waited).count() << " s";
    EXPECT_LT(waited, std::chrono::seconds(2));
  }
  set_pdf_search_threads(0);
}

// A page of little content whose form fields take long to draw: the fields are drawn within
// the page's budget, so the render stops at the budget instead of holding the library until
// every widget is drawn.
TEST_F(PdfLimits, FormFieldsAreDrawnWithinThePageBudget) {
  std::string heavy;  // one appearance of 20,000 small filled squares
  for (int i = 0; i < 20000; ++i)
    heavy += std::to_string(i % 100) + " " + std::to_string(i / 100 % 20) + " 0.5 0.5 re f\n";
  constexpr int kWidgets = 60;
  std::vector<std::string> objects;
  std::string fields, annots;
  for (int i = 0; i < kWidgets; ++i) {
    const std::string ref = std::to_string(6 + i) + " 0 R ";
    fields += ref;
    annots += ref;
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
                    "/Annots [" + annots + "] >>");
  const std::string content = "0 0 1 rg 10 10 20 20 re f";
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Length " +
                    std::to_string(heavy.size()) + " >>\nstream\n" + heavy + "\nendstream");
  for (int i = 0; i < kWidgets; ++i) {
    const int x = 20 + (i % 5) * 110, y = 40 + (i / 5) * 60;
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(i) +
                      ") /Rect [" + std::to_string(x) + " " + std::to_string(y) + " " +
                      std::to_string(x + 100) + " " + std::to_string(y + 20) +
                      "] /P 3 0 R /AP << /N 5 0 R >> >>");
  }
  const std::string pdf = kltest::pdf_from_objects(objects);
  const DocSource src = write("widgets.pdf", pdf);

  const RenderBudgets before = pdf_render_budgets();
  set_pdf_render_budgets({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  const auto t0 = std::chrono::steady_clock::now();
  auto page = pdf_render_page(src, 1, 100);
  const auto took = std::chrono::steady_clock::now() - t0;
  set_pdf_render_budgets(before);
  ASSERT_FALSE(page) << "drawn in " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(page.error().message.starts_with("渲染超时")) << page.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // With the usual budget the fields are drawn.
  auto drawn = pdf_render_page(src, 1, 100);
  ASSERT_TRUE(drawn) << drawn.error().message;
}

TEST_F(PdfLimits, SeventyThousandPagesOpenAndTheLastRenders) {
  const DocSource src = write("pages-70000.pdf", make_pdf(70000));
  auto meta = pdf_open(src);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 70000u);

  auto last = pdf_render_page(src, 70000, 100);
  ASSERT_TRUE(last) << last.error().message;
  const Pixels px = decode_png(last->bytes);
  EXPECT_EQ(px.width, 200);
  EXPECT_EQ(px.height, 100);
  auto past = pdf_render_page(src, 70001, 100);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "页码越界：70001/70000");
}

}  // namespace
}  // namespace kl
