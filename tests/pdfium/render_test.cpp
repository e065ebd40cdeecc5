// Rendering into bitmaps, compared with pdftoppm; render flags; form fields.
#include "pdfium/pdfium_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace kltest;

namespace {

constexpr int kRenderFlags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;  // what the engine passes

// Renders a page as the engine does: BGRA bitmap filled white, flags 0x11, optional form
// drawing. Returns RGB.
Image render(FPDF_DOCUMENT doc, int index, double scale, FPDF_FORMHANDLE form = nullptr,
             int flags = kRenderFlags) {
  Page page(pdf().FPDF_LoadPage(doc, index));
  if (!page) return {};
  int w = static_cast<int>(pdf().FPDF_GetPageWidthF(page.get()) * scale);
  int h = static_cast<int>(pdf().FPDF_GetPageHeightF(page.get()) * scale);
  Bitmap bm(pdf().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0));
  if (!bm) return {};
  pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, w, h, 0xFFFFFFFF);
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, w, h, 0, flags);
  if (form) pdf().FPDF_FFLDraw(form, bm.get(), page.get(), 0, 0, w, h, 0, flags);
  Image img{w, h, {}};
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  int stride = pdf().FPDFBitmap_GetStride(bm.get());
  bool rgb = flags & FPDF_REVERSE_BYTE_ORDER;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = buf + y * stride + x * 4;
      img.rgb.push_back(rgb ? p[0] : p[2]);
      img.rgb.push_back(p[1]);
      img.rgb.push_back(rgb ? p[2] : p[0]);
    }
  return img;
}

Image pdftoppm(const std::string& file, int page, int dpi) {
  std::string n = std::to_string(page);
  return parse_ppm(run({"pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, file}));
}

struct Diff {
  double mean = 0;        // mean absolute difference per channel
  double far_share = 0;   // share of pixels with a channel more than 96 apart
};

Diff compare(const Image& a, const Image& b) {
  Diff d;
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {255, 1};
  long long sum = 0, far = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    int worst = 0;
    for (size_t k = 0; k < 3; ++k) {
      int v = std::abs(a.rgb[i + k] - b.rgb[i + k]);
      sum += v;
      worst = std::max(worst, v);
    }
    if (worst > 96) ++far;
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(a.rgb.size());
  d.far_share = static_cast<double>(far) / static_cast<double>(a.rgb.size() / 3);
  return d;
}

// Dark pixels inside a device rectangle: a measure of drawn ink.
int ink(const Image& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &img.rgb[static_cast<size_t>(y * img.width + x) * 3];
      if (p[0] + p[1] + p[2] < 3 * 128) ++n;
    }
  return n;
}

const uint8_t* pixel(const Image& img, int x, int y) {
  return &img.rgb[static_cast<size_t>(y * img.width + x) * 3];
}

}  // namespace

TEST(PdfiumRender, MatchesPdftoppmAt72Dpi) {
  struct Case {
    const char* file;
    int page;  // 1-based
  } cases[] = {{"letter.pdf", 1}, {"letter.pdf", 2}, {"three-pages.pdf", 3}, {"scanned.pdf", 1},
               {"outline.pdf", 1}};
  for (const Case& c : cases) {
    FileDoc d(fixture(c.file));
    ASSERT_TRUE(d) << c.file;
    Image mine = render(d.get(), c.page - 1, 1.0);
    Image ref = pdftoppm(fixture(c.file), c.page, 72);
    ASSERT_EQ(mine.width, ref.width) << c.file;
    ASSERT_EQ(mine.height, ref.height) << c.file;
    Diff diff = compare(mine, ref);
    EXPECT_LT(diff.mean, 2.0) << c.file << " page " << c.page;
    EXPECT_LT(diff.far_share, 0.005) << c.file << " page " << c.page;
  }
}

TEST(PdfiumRender, LetterPageIs612By792AtOnePixelPerPoint) {
  FileDoc d(fixture("letter.pdf"));
  Image img = render(d.get(), 0, 1.0);
  EXPECT_EQ(img.width, 612);
  EXPECT_EQ(img.height, 792);
}

TEST(PdfiumRender, ByteOrderFollowsTheFlag) {
  // The red bar spans x 72..272, y 42..52 from the top.
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  for (int flags : {FPDF_ANNOT, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER}) {
    Bitmap bm(pdf().FPDFBitmap_CreateEx(612, 792, FPDFBitmap_BGRA, nullptr, 0));
    pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 612, 792, 0xFFFFFFFF);
    pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 612, 792, 0, flags);
    auto* p = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get())) +
              47 * pdf().FPDFBitmap_GetStride(bm.get()) + 150 * 4;
    bool rgb = flags & FPDF_REVERSE_BYTE_ORDER;
    EXPECT_EQ(p[rgb ? 0 : 2], 255) << flags;
    EXPECT_EQ(p[1], 0) << flags;
    EXPECT_EQ(p[rgb ? 2 : 0], 0) << flags;
    EXPECT_EQ(p[3], 255) << flags;
  }
}

TEST(PdfiumRender, RotationTurnsThePageClockwise) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Bitmap bm(pdf().FPDFBitmap_CreateEx(792, 612, FPDFBitmap_BGRx, nullptr, 0));
  pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 792, 612, 0xFFFFFFFF);
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 792, 612, 1, 0);
  auto at = [&](int x, int y) {
    return static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get())) +
           y * pdf().FPDFBitmap_GetStride(bm.get()) + x * 4;
  };
  // Page point (150, 47 from the top) lands at (792 - 47, 150).
  EXPECT_EQ(at(745, 150)[2], 255);
  EXPECT_EQ(at(745, 150)[0], 0);
  EXPECT_EQ(at(150, 47)[0], 255);  // where the bar would be unrotated: white
}

TEST(PdfiumRender, GrayAndBgrBitmapsMatchTheColourRender) {
  FileDoc d(fixture("letter.pdf"));
  Image colour = render(d.get(), 0, 1.0, nullptr, FPDF_ANNOT);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  for (int format : {FPDFBitmap_BGR, FPDFBitmap_Gray}) {
    Bitmap bm(pdf().FPDFBitmap_CreateEx(612, 792, format, nullptr, 0));
    pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 612, 792, 0xFFFFFFFF);
    pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 612, 792, 0, FPDF_ANNOT);
    auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
    int stride = pdf().FPDFBitmap_GetStride(bm.get());
    long long diff = 0;
    for (int y = 0; y < 792; ++y)
      for (int x = 0; x < 612; ++x) {
        const uint8_t* c = pixel(colour, x, y);
        const uint8_t* p = buf + y * stride + x * (format == FPDFBitmap_BGR ? 3 : 1);
        if (format == FPDFBitmap_BGR) {
          diff += std::abs(p[2] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[0] - c[2]);
        } else {
          int g = (c[0] * 299 + c[1] * 587 + c[2] * 114 + 500) / 1000;
          diff += std::abs(p[0] - g);
        }
      }
    EXPECT_EQ(diff, 0) << format;
  }
}

TEST(PdfiumRender, OnlyThePageRectangleIsTouched) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Bitmap bm(pdf().FPDFBitmap_CreateEx(400, 400, FPDFBitmap_BGRA, nullptr, 0));
  pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 400, 400, 0xFF00FF00);
  // Page drawn at 2x into (100, -50): its part outside the bitmap is clipped away.
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 100, -50, 1224, 1584, 0, kRenderFlags);
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  int stride = pdf().FPDFBitmap_GetStride(bm.get());
  EXPECT_EQ(buf[10 * stride + 50 * 4 + 1], 255);  // left of the page: still green
  // The red bar at page (150, 47) lands at (100 + 300, -50 + 94) = outside; (120*2+100, 44)
  const uint8_t* red = buf + 44 * stride + (100 + 2 * 100) * 4;
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
}

TEST(PdfiumRender, FormFieldsAreDrawnByFFLDraw) {
  FileDoc d(fixture("form.pdf"));
  ASSERT_TRUE(d);
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  FPDF_FORMHANDLE form = pdf().FPDFDOC_InitFormFillEnvironment(d.get(), &info);
  ASSERT_NE(form, nullptr);
  // The "Alice Example" field: x 160..380, y 712..734 in page space.
  const int x0 = 160, x1 = 380, y0 = 792 - 734, y1 = 792 - 712;
  Image before = render(d.get(), 0, 1.0, nullptr);
  Image after = render(d.get(), 0, 1.0, form);
  int ink_before = ink(before, x0 + 3, y0 + 3, x1 - 3, y1 - 3);
  int ink_after = ink(after, x0 + 3, y0 + 3, x1 - 3, y1 - 3);
  EXPECT_EQ(ink_before, 0);
  EXPECT_GT(ink_after, 100);
  // The labels are page content, drawn either way.
  EXPECT_GT(ink(before, 72, 792 - 735, 150, 792 - 710), 50);
  // With the fields drawn the page matches pdftoppm.
  Diff diff = compare(after, pdftoppm(fixture("form.pdf"), 1, 72));
  EXPECT_LT(diff.mean, 2.0);
  EXPECT_LT(diff.far_share, 0.005);
  pdf().FPDFDOC_ExitFormFillEnvironment(form);
  // Without an environment the fields come with the annotations.
  Image plain = render(d.get(), 0, 1.0);
  EXPECT_GT(ink(plain, x0 + 3, y0 + 3, x1 - 3, y1 - 3), 100);
}

TEST(PdfiumRender, RenderingABadPageCallIsANoOp) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Bitmap bm(pdf().FPDFBitmap_CreateEx(10, 10, FPDFBitmap_BGRA, nullptr, 0));
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 0, 10, 0, kRenderFlags);
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 5000, 5000, 10, 10, 0, kRenderFlags);
  pdf().FPDF_RenderPageBitmap(bm.get(), nullptr, 0, 0, 10, 10, 0, kRenderFlags);
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  for (int i = 0; i < 400; ++i) ASSERT_EQ(buf[i], 0);
}

TEST(PdfiumRender, NewBitmapsStartZeroedAfterOthersWereFilledAndDestroyed) {
  // Destroyed buffers are reused for later bitmaps; each new bitmap still starts all zero,
  // whether it reuses a buffer (same or smaller size) or not (much smaller, larger).
  struct Size {
    int w, h, format;
  } sizes[] = {{300, 200, FPDFBitmap_BGRA}, {300, 200, FPDFBitmap_BGRA}, {290, 150, FPDFBitmap_BGRx},
               {20, 10, FPDFBitmap_BGR},    {640, 480, FPDFBitmap_BGRA}, {100, 100, FPDFBitmap_Gray}};
  for (const Size& s : sizes) {
    Bitmap bm(pdf().FPDFBitmap_CreateEx(s.w, s.h, s.format, nullptr, 0));
    ASSERT_TRUE(bm);
    const int stride = pdf().FPDFBitmap_GetStride(bm.get());
    auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
    size_t nonzero = 0;
    for (size_t i = 0; i < static_cast<size_t>(stride) * s.h; ++i) nonzero += buf[i] != 0;
    EXPECT_EQ(nonzero, 0u) << s.w << "x" << s.h;
    EXPECT_TRUE(pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, s.w, s.h, 0xFF336699));
    // Every pixel of every row filled, rows beyond the first copied from it.
    if (s.format == FPDFBitmap_BGRA) {
      const uint8_t* last = buf + static_cast<size_t>(stride) * (s.h - 1) + static_cast<size_t>(s.w - 1) * 4;
      EXPECT_EQ(last[0], 0x99);
      EXPECT_EQ(last[1], 0x66);
      EXPECT_EQ(last[2], 0x33);
      EXPECT_EQ(last[3], 0xFF);
    }
  }
}

// A fill of a whole bitmap of the library's own may wait until someone looks, and a page
// drawn over all of it drops the fill: whichever way the bitmap was made and used, its bytes
// are the same.
TEST(PdfiumRender, BitmapBytesDoNotDependOnHowTheBitmapWasMade) {
  FileDoc d(fixture("letter.pdf"));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  ASSERT_TRUE(page);
  const int w = 306, h = 396;  // half scale
  for (int flags : {FPDF_ANNOT, kRenderFlags}) {
    std::vector<std::vector<uint8_t>> results;
    for (int way = 0; way < 3; ++way) {
      std::vector<uint8_t> external(static_cast<size_t>(w) * h * 4, 0x5A);
      Bitmap bm(way == 2 ? pdf().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, external.data(), w * 4)
                         : pdf().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0));
      ASSERT_TRUE(bm);
      // Way 1 looks at the buffer first, so the fill and the page must land in that buffer.
      auto* early = way == 1 ? static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()))
                             : nullptr;
      pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, w, h, 0xFFFFFFFF);
      pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, w, h, 0, flags);
      auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
      if (early) {
        EXPECT_EQ(buf, early);
      }
      ASSERT_EQ(pdf().FPDFBitmap_GetStride(bm.get()), w * 4);
      results.emplace_back(buf, buf + static_cast<size_t>(w) * h * 4);
    }
    EXPECT_EQ(results[0], results[1]) << "flags " << flags;
    EXPECT_EQ(results[0], results[2]) << "flags " << flags;
    size_t opaque = 0, inked = 0;
    for (size_t i = 0; i < results[0].size(); i += 4) {
      opaque += results[0][i + 3] == 255;
      inked += results[0][i] != 255 || results[0][i + 1] != 255 || results[0][i + 2] != 255;
    }
    EXPECT_EQ(opaque, static_cast<size_t>(w) * h);
    EXPECT_GT(inked, 100u);  // the page's text is there
  }
}

// A whole-bitmap fill put off, then a smaller fill, a page drawn over part of the bitmap, and
// a look at the buffer: each lands where it was asked, in order.
TEST(PdfiumRender, FillsAndPartialDrawsKeepTheirOrder) {
  FileDoc d(fixture("letter.pdf"));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  ASSERT_TRUE(page);
  {  // drop any spare buffer state from earlier tests: a fresh bitmap, filled then refilled
    Bitmap warm(pdf().FPDFBitmap_CreateEx(100, 80, FPDFBitmap_BGRA, nullptr, 0));
    pdf().FPDFBitmap_FillRect(warm.get(), 0, 0, 100, 80, 0xFF123456);
  }
  Bitmap bm(pdf().FPDFBitmap_CreateEx(100, 80, FPDFBitmap_BGRA, nullptr, 0));
  ASSERT_TRUE(bm);
  EXPECT_TRUE(pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 100, 80, 0xFFFF0000));  // red
  EXPECT_TRUE(pdf().FPDFBitmap_FillRect(bm.get(), 10, 10, 5, 5, 0xFF0000FF));   // blue square
  // The page drawn into the right half only (the left half keeps its fills).
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 50, 0, 50, 80, 0, FPDF_ANNOT);
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  const int stride = pdf().FPDFBitmap_GetStride(bm.get());
  auto px = [&](int x, int y) { return buf + static_cast<size_t>(y) * stride + x * 4; };
  EXPECT_EQ(px(0, 0)[2], 0xFF);  // red (B, G, R, A)
  EXPECT_EQ(px(0, 0)[0], 0x00);
  EXPECT_EQ(px(12, 12)[0], 0xFF);  // blue
  EXPECT_EQ(px(12, 12)[2], 0x00);
  EXPECT_EQ(px(49, 79)[2], 0xFF);  // still red at the left half's corner
  EXPECT_EQ(px(49, 79)[1], 0x00);
  EXPECT_EQ(px(60, 40)[3], 0xFF);  // the page: opaque
  const uint8_t* page_px = px(60, 40);  // white paper or ink, never the red fill
  EXPECT_FALSE(page_px[2] == 0xFF && page_px[1] == 0x00 && page_px[0] == 0x00);
}

// Pages that made the cairo path hang, exhaust memory or draw nothing: each draws like
// pdftoppm draws it.
TEST(PdfiumRender, TorturePagesMatchPdftoppm) {
  struct Case {
    const char* file;
    int page;
  } cases[] = {{"shading1.pdf", 1}, {"type3-cycle.pdf", 1}, {"hairlines.pdf", 1},
               {"rtl.pdf", 1},      {"rtl.pdf", 2},         {"aes256.pdf", 1},
               {"damaged.pdf", 1}};
  for (const Case& c : cases) {
    FileDoc d(torture(c.file));
    ASSERT_TRUE(d) << c.file;
    Image mine = render(d.get(), c.page - 1, 1.0);
    Image ref = pdftoppm(torture(c.file), c.page, 72);
    ASSERT_EQ(mine.width, ref.width) << c.file;
    ASSERT_EQ(mine.height, ref.height) << c.file;
    Diff diff = compare(mine, ref);
    EXPECT_LT(diff.mean, 2.0) << c.file << " page " << c.page;
    EXPECT_LT(diff.far_share, 0.005) << c.file << " page " << c.page;
  }
}

// The progressive form stops when the pause object asks, and draws the whole page when
// continued without one.
TEST(PdfiumRender, ProgressiveRenderStopsWhenAskedAndContinues) {
  FileDoc d(torture("slow.pdf"));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  ASSERT_TRUE(page);
  Bitmap bm(pdf().FPDFBitmap_CreateEx(306, 396, FPDFBitmap_BGRA, nullptr, 0));
  struct Counting : IFSDK_PAUSE {
    int asked = 0;
  } pause;
  pause.version = 1;
  pause.user = nullptr;
  pause.NeedToPauseNow = [](IFSDK_PAUSE* self) -> FPDF_BOOL {
    return ++static_cast<Counting*>(self)->asked >= 3;
  };
  EXPECT_EQ(pdf().FPDF_RenderPageBitmap_Start(bm.get(), page.get(), 0, 0, 306, 396, 0,
                                              kRenderFlags, &pause),
            FPDF_RENDER_TOBECONTINUED);
  EXPECT_EQ(pause.asked, 3);
  EXPECT_EQ(pdf().FPDF_RenderPage_Continue(page.get(), nullptr), FPDF_RENDER_DONE);
  pdf().FPDF_RenderPage_Close(page.get());
  EXPECT_EQ(pdf().FPDF_RenderPage_Continue(page.get(), nullptr), FPDF_RENDER_FAILED);
  // Nothing to stop: done at once.
  EXPECT_EQ(pdf().FPDF_RenderPageBitmap_Start(bm.get(), page.get(), 0, 0, 306, 396, 0,
                                              kRenderFlags, nullptr),
            FPDF_RENDER_DONE);
}

// A thumbnail of line art looks like the page scaled down: each of its pixels is close to
// the mean of the page area it covers at 72 dpi, not darkened by hairlines drawn a full
// pixel wide at thumbnail scale.
TEST(PdfiumRender, ThumbnailsOfLineArtLookLikeThePageScaledDown) {
  FileDoc d(torture("hairlines.pdf"));
  Image thumb = render(d.get(), 0, 0.12);
  Image ref = pdftoppm(torture("hairlines.pdf"), 1, 72);
  ASSERT_GT(thumb.width, 0);
  double diff = 0, sum_thumb = 0, sum_ref = 0;
  int n = 0;
  for (int y = 0; y < thumb.height; ++y)
    for (int x = 0; x < thumb.width; ++x) {
      // Reference pixels whose centres fall in this thumbnail pixel.
      const int x0 = x * ref.width / thumb.width, x1 = (x + 1) * ref.width / thumb.width;
      const int y0 = y * ref.height / thumb.height, y1 = (y + 1) * ref.height / thumb.height;
      double mean = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) mean += pixel(ref, xx, yy)[1];
      mean /= std::max(1, (x1 - x0) * (y1 - y0));
      const double t = pixel(thumb, x, y)[1];
      diff += std::abs(t - mean);
      sum_thumb += t;
      sum_ref += mean;
      ++n;
    }
  EXPECT_LT(std::abs(sum_thumb - sum_ref) / n, 6.0);  // the same grey overall
  EXPECT_LT(diff / n, 12.0);                          // and in place
}
