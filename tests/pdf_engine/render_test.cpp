// Opening and rendering through the library built with the program.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "pdf_objects.hpp"
#include "reader/core/doc_id.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

TEST(PdfOpen, LetterFixtureMeta) {
  const DocSource src = file_source("letter.pdf");
  auto meta = pdf_open(src);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->doc_id, doc_id_for_path(src.file.path));
  EXPECT_EQ(meta->file, src.file);
  EXPECT_EQ(meta->engine, EngineKind::Pdf);
  EXPECT_EQ(meta->kind, DocKind::Bitmap);
  EXPECT_EQ(meta->pages, 3u);
  EXPECT_EQ(meta->title, "Letter Engine Sample");  // surrounding blanks trimmed
  EXPECT_TRUE(meta->has_toc);                      // although it has no outline
  EXPECT_FALSE(meta->paper);
  EXPECT_FALSE(meta->paper_source);
  EXPECT_FALSE(meta->text);
  EXPECT_FALSE(meta->error);
}

TEST(PdfOpen, BlankTitleFallsBackToTheFileName) {
  auto meta = pdf_open(file_source("untitled.pdf"));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->title, "untitled.pdf");
}

TEST(PdfOpen, Failures) {
  DocSource missing = file_source("letter.pdf");
  missing.file.path = kDir + "no-such.pdf";
  auto r = pdf_open(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found_error(missing.file.path));
  EXPECT_EQ(r.error().title, "文件不存在");

  DocSource not_pdf = file_source("not-a-library.so");
  r = pdf_open(not_pdf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "无法打开该文件");
  EXPECT_TRUE(r.error().message.starts_with("PDF 打开失败：")) << r.error().message;

  r = pdf_open(memory_source("a.zip::bad.pdf", Bytes{'n', 'o', 't', ' ', 'p', 'd', 'f'}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("PDF 打开失败（条目可能已加密或损坏）："))
      << r.error().message;
}

struct SizeCase {
  std::uint32_t page;
  float zoom;
  int width, height;
};

TEST(PdfRender, SizesFollowTheZoom) {
  const SizeCase cases[] = {
      {1, 100.0f, 612, 792},  // one pixel per point
      {1, 12.0f, 73, 95},     // 73.44 x 95.04, truncated
      {2, 50.0f, 306, 396},
      {1, 0.0f, 30, 39},      // any zoom below 5 renders at 5 %
      {1, -40.0f, 30, 39},
      {1, 4.9f, 30, 39},
      {1, std::numeric_limits<float>::quiet_NaN(), 30, 39},  // not a number: 5 % too
      {3, 200.0f, 1224, 1584},
  };
  for (const SizeCase& c : cases) {
    auto img = pdf_render_page(file_source("letter.pdf"), c.page, c.zoom);
    ASSERT_TRUE(img) << c.zoom << ": " << img.error().message;
    EXPECT_EQ(img->mime, "image/png");
    const Pixels p = decode_png(img->bytes);
    EXPECT_EQ(p.width, c.width) << c.zoom;
    EXPECT_EQ(p.height, c.height) << c.zoom;
  }
  auto a4 = pdf_render_page(file_source("untitled.pdf"), 1, 100.0f);
  ASSERT_TRUE(a4);
  const Pixels p = decode_png(a4->bytes);
  EXPECT_EQ(p.width, 595);
  EXPECT_EQ(p.height, 841);  // 841.89 pt
}

TEST(PdfRender, PageIsDrawnOnOpaqueWhite) {
  auto img = pdf_render_page(file_source("letter.pdf"), 1, 100.0f);
  ASSERT_TRUE(img);
  const Pixels p = decode_png(img->bytes);
  ASSERT_EQ(p.rgba.size(), 612u * 792u * 4u);
  // Top-left corner: paper. The box's left edge at x = 72 pt, from y = 792 - 400 to 792 - 300.
  const auto px = [&](int x, int y) { return &p.rgba[(std::size_t(y) * p.width + x) * 4]; };
  EXPECT_EQ(px(2, 2)[0], 255);
  EXPECT_EQ(px(2, 2)[3], 255);
  bool dark = false;
  for (int x = 70; x <= 74; ++x) dark |= px(x, 450)[0] < 128;
  EXPECT_TRUE(dark) << "the rectangle's edge is drawn";
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] == 255;
  EXPECT_EQ(opaque, p.rgba.size() / 4);
}

// Each test runs in a process of its own, so this preload is the process's first use of the
// library: the operations right after it wait for the background binding and warm-up, and
// give what they give without it.
TEST(PdfPreload, OperationsRightAfterItWaitForItAndMatchTheUnpreloadedResult) {
  pdf_engine_preload();
  pdf_engine_preload();  // once per process: a second call does nothing
  auto meta = pdf_open(file_source("letter.pdf"));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 3u);
  auto img = pdf_render_page(file_source("letter.pdf"), 1, 100.0f);
  ASSERT_TRUE(img) << img.error().message;
  const Pixels p = decode_png(img->bytes);
  EXPECT_EQ(p.width, 612);
  EXPECT_EQ(p.height, 792);
  // The warm-up page's bitmap buffer is reused by this render: it starts white again.
  EXPECT_EQ(p.rgba[0], 255);
  EXPECT_EQ(pdf_render_page(file_source("letter.pdf"), 1, 100.0f)->bytes, img->bytes);
}

TEST(PdfRender, PageZeroIsTheFirstPage) {
  auto zero = pdf_render_page(file_source("letter.pdf"), 0, 50.0f);
  auto one = pdf_render_page(file_source("letter.pdf"), 1, 50.0f);
  ASSERT_TRUE(zero && one);
  EXPECT_EQ(zero->bytes, one->bytes);
}

TEST(PdfRender, PagePastTheEnd) {
  auto r = pdf_render_page(file_source("letter.pdf"), 4, 100.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), reader_error_generic("页码越界：4/3"));
  r = pdf_render_page(file_source("letter.pdf"), 70000, 100.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "页码越界：70000/3");
}

TEST(PdfRender, HugeZoomIsRefusedNamingTheZoom) {
  auto r = pdf_render_page(file_source("letter.pdf"), 1, 100000.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "无法打开该文件");
  EXPECT_TRUE(r.error().message.starts_with("渲染失败：缩放 100000% ")) << r.error().message;
  // The refusal leaves the engine usable.
  EXPECT_TRUE(pdf_render_page(file_source("letter.pdf"), 1, 100.0f));
  // Right at the cap still renders: 612 x 792 pt at 1,000 % is 6,120 x 7,920 = 48.5 Mpx.
  static_assert(6120ull * 7920ull <= kMaxRenderPixels);
}

TEST(PdfRender, ThumbnailIsTwelvePercent) {
  auto t = pdf_thumbnail(file_source("letter.pdf"), 2);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->mime, "image/png");
  const Pixels p = decode_png(t->bytes);
  EXPECT_EQ(p.width, 73);
  EXPECT_EQ(p.height, 95);
  EXPECT_FALSE(pdf_thumbnail(file_source("letter.pdf"), 9));
}

// A Letter page whose only content is `content`, with Helvetica as /F1.
Bytes one_page_pdf(const std::string& content) {
  const std::string pdf = kltest::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
  return Bytes(pdf.begin(), pdf.end());
}

// Ink of an RGBA picture: the sum of 255 - red over its pixels.
double ink(const Pixels& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) sum += 255 - p.rgba[i];
  return sum;
}

// Thin strokes and small glyphs keep their ink in the thumbnail: about what the full page holds,
// scaled to the thumbnail's area (its area average), not a blank or a speckle of it.
TEST(PdfRender, ThumbnailKeepsFaintContent) {
  std::string bars, text = "BT /F1 7 Tf 9 TL 36 760 Td\n";
  for (int i = 0; i < 80; ++i) bars += std::to_string(36 + i * 7) + " 100 0.3 600 re\n";
  bars += "f\n";
  for (int i = 0; i < 70; ++i)
    text +=
        "(The quick brown fox jumps over the lazy dog, 0123456789. Pack my box with five dozen "
        "liquor jugs.) '\n";
  text += "ET\n";
  const std::pair<const char*, std::string> pages[] = {{"hairline bars", bars},
                                                       {"7 pt text", text}};
  for (const auto& [what, content] : pages) {
    const DocSource src =
        memory_source(std::string("faint.zip::") + what + ".pdf", one_page_pdf(content));
    auto full = pdf_render_page(src, 1, 100.0f);
    auto thumb = pdf_thumbnail(src, 1);
    ASSERT_TRUE(full && thumb) << what;
    const Pixels big = decode_png(full->bytes), small = decode_png(thumb->bytes);
    ASSERT_EQ(big.width, 612);
    ASSERT_EQ(small.width, 73) << what;
    ASSERT_EQ(small.height, 95) << what;
    const double expected = ink(big) * (73.0 * 95.0) / (612.0 * 792.0);
    ASSERT_GT(expected, 0) << what;
    EXPECT_GT(ink(small), 0.6 * expected) << what;
    EXPECT_LT(ink(small), 1.6 * expected) << what;
    // The ink is spread as on the page, not concentrated in a few dark dots: most pixels of the
    // inked band are touched.
    std::size_t touched = 0, band = 0;
    for (int y = 14; y < 80; ++y) {
      for (int x = 6; x < 48; ++x) {
        ++band;
        touched += small.rgba[(std::size_t(y) * small.width + x) * 4] < 250;
      }
    }
    EXPECT_GT(touched * 2, band) << what << ": " << touched << " of " << band;
  }
}

TEST(PdfRender, EntryInsideAZipRendersFromMemoryLikeTheFile) {
  Bytes entry = read_zip_entry(kDir + "letter.zip", "docs/letter.pdf");
  const DocSource mem = memory_source(kDir + "letter.zip::docs/letter.pdf", std::move(entry));
  auto meta = pdf_open(mem);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 3u);
  EXPECT_EQ(meta->doc_id, doc_id_for_path(kDir + "letter.zip::docs/letter.pdf"));
  for (std::uint32_t page = 1; page <= 3; ++page) {
    auto from_memory = pdf_render_page(mem, page, 100.0f);
    auto from_disk = pdf_render_page(file_source("letter.pdf"), page, 100.0f);
    ASSERT_TRUE(from_memory && from_disk);
    const Pixels a = decode_png(from_memory->bytes), b = decode_png(from_disk->bytes);
    EXPECT_EQ(a.width, 612);
    EXPECT_EQ(a.height, 792);
    EXPECT_TRUE(a.rgba == b.rgba) << "page " << page;
  }
}

TEST(PdfEngine, ThroughTheEngineInterface) {
  PdfEngine engine;
  const DocSource src = file_source("letter.pdf");
  const Bytes head = read_file(src.file.path);
  EXPECT_EQ(engine.kind(), EngineKind::Pdf);
  EXPECT_TRUE(engine.supports(EngineKind::Pdf));
  EXPECT_FALSE(engine.supports(EngineKind::Epub));
  EXPECT_TRUE(engine.sniff(src.file, Head(head.data(), 64)));
  auto meta = engine.open_file_ref(src.file);
  ASSERT_TRUE(meta) << meta.error().message;
  const Document doc = make_document(std::move(*meta), nullptr);
  auto img = engine.render_page(doc, 1, 100.0f);
  ASSERT_TRUE(img);
  EXPECT_EQ(decode_png(img->bytes).width, 612);
  auto th = engine.thumbnail(doc, 1);
  ASSERT_TRUE(th);
  EXPECT_EQ(decode_png(th->bytes).width, 73);
  EXPECT_FALSE(engine.paper(doc));
}

TEST(PdfEngine, FailuresOutsideTheLibraryLeaveTheEngineUsable) {
  // A document that does not load, and an exception raised between library calls (a bug in
  // the engine's own code), end their operation only.
  EXPECT_FALSE(pdf_open(file_source("not-a-library.so")));
  try {
    auto session = pdfium::begin_session();
    ASSERT_TRUE(session);
    throw std::runtime_error("engine bug");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(pdfium::library_broken());
  auto meta = pdf_open(file_source("letter.pdf"));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 3u);
}

TEST(PdfEngine, SearchWithoutACapFindsEveryHit) {
  for (std::size_t cap : {std::size_t{50}, SIZE_MAX}) {
    auto r = search_pdf(file_source("hits-500.pdf"), "falcon", cap, {}, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits.size(), cap == SIZE_MAX ? 500u : cap) << cap;
    EXPECT_EQ(r->truncated, cap != SIZE_MAX) << cap;
  }
}

TEST(PdfEngine, OperationsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto img = pdf_render_page(file_source("letter.pdf"), 1 + (t + i) % 3, 30.0f);
        auto hits = search_pdf(file_source("hits-500.pdf"), "falcon", 50, {}, nullptr);
        if (img && hits && hits->hits.size() == 50) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 30);
}

}  // namespace
}  // namespace kl
