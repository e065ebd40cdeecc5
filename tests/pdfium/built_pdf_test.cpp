// Documents built in the test with exact cross-reference tables: a large file read on
// demand, rotated and cropped pages, translucent drawing, a document without pages, and text
// in two columns and at the page's edges for bounded-text lookups.
#include "pdfium/pdfium_fixture.hpp"
#include "pdf_objects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

using namespace kltest;

namespace {

std::string stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page with a red square at (50, 600)-(150, 700) and a line of text at (50, 500).
std::string one_page(const std::string& page_extra) {
  return pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] " + page_extra +
          " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      stream("1 0 0 rg 50 600 100 100 re f BT /F1 20 Tf 50 500 Td (Rotated text) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/kl-pdfium-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

Image render_rgb(FPDF_DOCUMENT doc, int* w_out, int* h_out) {
  Page page(pdf().FPDF_LoadPage(doc, 0));
  int w = static_cast<int>(pdf().FPDF_GetPageWidthF(page.get()));
  int h = static_cast<int>(pdf().FPDF_GetPageHeightF(page.get()));
  *w_out = w;
  *h_out = h;
  Bitmap bm(pdf().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0));
  pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, w, h, 0xFFFFFFFF);
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, w, h, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  Image img{w, h, {}};
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) img.rgb.push_back(buf[y * pdf().FPDFBitmap_GetStride(bm.get()) + x * 4 + k]);
  return img;
}

// Renders page `index` at `scale` as the engine does (BGRA, white fill, R, G, B order) and
// returns its R, G, B bytes.
Image render_scaled(FPDF_DOCUMENT doc, int index, double scale) {
  Page page(pdf().FPDF_LoadPage(doc, index));
  const int w = static_cast<int>(pdf().FPDF_GetPageWidthF(page.get()) * scale);
  const int h = static_cast<int>(pdf().FPDF_GetPageHeightF(page.get()) * scale);
  Bitmap bm(pdf().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0));
  pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, w, h, 0xFFFFFFFF);
  pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, w, h, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  Image img{w, h, {}};
  auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
  const int stride = pdf().FPDFBitmap_GetStride(bm.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) img.rgb.push_back(buf[y * stride + x * 4 + k]);
  return img;
}

// Two Letter pages of translucent drawing (the first inside a page transparency group):
// translucent fills and text over the paper and over colour, Multiply, Screen and Difference
// blends, a luminosity soft mask, a knockout group, an isolated Multiply group, an image with
// a soft mask and a translucent stroke.
std::string translucent_pages() {
  std::string mask;
  for (int i = 0; i < 20; ++i)
    mask += std::to_string(i * 5 / 100.0) + " g " + std::to_string(300 + i * 20) + " 0 20 400 re f\n";
  std::string image, image_mask;
  for (int i = 0; i < 8 * 8 * 3; ++i) image += static_cast<char>((i * 32) % 256);
  for (int i = 0; i < 64; ++i) image_mask += static_cast<char>((i * 4) % 256);
  const std::string group_body =
      "1 0 0 rg 0.6 0.6 0.2 RG /H gs 50 500 120 120 re f 0 0 1 rg 110 560 120 120 re f";
  const std::string content =
      "q 0.9 0.8 0.2 rg 20 20 260 300 re f Q\n"
      "q /A gs 1 0 0 rg 40 40 120 120 re f 0 0.5 1 rg 100 100 120 120 re f Q\n"
      "q /M gs 0.2 0.8 0.2 rg 150 150 200 100 re f Q\n"
      "q /S gs 0.8 0.2 0.8 rg 330 40 200 120 re f Q\n"
      "q /D gs 0.3 0.3 0.9 rg 200 250 200 150 re f Q\n"
      "q /SM gs 0 0 0 rg 300 300 300 420 re f Q\n"
      "q /A gs BT /F1 36 Tf 0 0 0 rg 40 740 Td (Translucent text) Tj ET Q\n"
      "q 200 0 0 200 380 60 cm /Im Do Q /G1 Do /G2 Do\n"
      "q /St gs 0 0 0 RG 3 w 20 700 m 590 420 l S Q";
  const std::string resources =
      "<< /Font << /F1 5 0 R >> /XObject << /Im 6 0 R /G1 8 0 R /G2 9 0 R >> /ExtGState << "
      "/A << /ca 0.5 >> /M << /ca 0.7 /BM /Multiply >> /S << /ca 0.8 /BM /Screen >> "
      "/D << /BM /Difference >> /St << /CA 0.4 >> "
      "/SM << /SMask << /S /Luminosity /G 10 0 R >> >> >> >>";
  auto image_stream = [](const std::string& head, const std::string& data) {
    return "<< " + head + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  };
  return pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources " +
          resources + " /Group << /S /Transparency /CS /DeviceRGB >> >>",
      stream(content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      image_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /SMask 7 0 R",
                   image),
      image_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   image_mask),
      image_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
                   "/K true /I false >> /Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                   group_body),
      image_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
                   "/K false /I true >> /Resources << /ExtGState << /H << /ca 0.5 /BM /Multiply "
                   ">> >> >> /Matrix [1 0 0 1 210 0]",
                   group_body),
      image_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
                   "/CS /DeviceRGB >>",
                   mask),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources " +
          resources + " >>",
  });
}

// A 400 x 400 page: two columns of three lines each (Poppler reads the left column first,
// so the lines of the page are out of order in y), and words touching the page's edges.
std::string columns_and_edges() {
  std::string content = "BT /F1 10 Tf ";
  const char* left[] = {"alpha one", "bravo two", "charlie three"};
  const char* right[] = {"delta four", "echo five", "foxtrot six"};
  for (int i = 0; i < 3; ++i) {
    content += "1 0 0 1 40 " + std::to_string(300 - 20 * i) + " Tm (" + left[i] + ") Tj ";
    content += "1 0 0 1 240 " + std::to_string(300 - 20 * i) + " Tm (" + right[i] + ") Tj ";
  }
  // Near the lower left corner and the top, and hanging over the right edge (a page's text
  // holds the glyphs inside the page only).
  content += "1 0 0 1 20 20 Tm (corner) Tj 1 0 0 1 150 370 Tm (top) Tj 1 0 0 1 380 150 Tm (overhang) Tj ET";
  return pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 5 0 R "
      ">> >> /Contents 4 0 R >>",
      stream(content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

struct CharInfo {
  char16_t cp;
  double cx, cy;  // box centre, computed as the library computes it
  int line;
  bool brk;
};

// The page's characters through the public calls, lines counted at each "\r\n".
std::vector<CharInfo> char_infos(FPDF_TEXTPAGE text) {
  std::vector<CharInfo> out;
  int n = pdf().FPDFText_CountChars(text);
  int line = 0;
  for (int i = 0; i < n; ++i) {
    auto cp = static_cast<char16_t>(pdf().FPDFText_GetUnicode(text, i));
    FS_RECTF box{};
    pdf().FPDFText_GetLooseCharBox(text, i, &box);
    bool brk = (cp == u'\r' && i + 1 < n && pdf().FPDFText_GetUnicode(text, i + 1) == u'\n') ||
               (cp == u'\n' && i > 0 && pdf().FPDFText_GetUnicode(text, i - 1) == u'\r');
    out.push_back({cp, (box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, line, brk});
    if (cp == u'\n' && brk) ++line;
  }
  return out;
}

// The plain rule: every character whose centre lies in the rectangle, edges included, in
// text order, with "\r\n" where the line changes.
std::u16string expected_bounded(const std::vector<CharInfo>& chars, double left, double top,
                                double right, double bottom) {
  double x0 = std::min(left, right), x1 = std::max(left, right);
  double y0 = std::min(top, bottom), y1 = std::max(top, bottom);
  std::u16string out;
  int last = -1;
  for (const CharInfo& c : chars) {
    if (c.brk || c.cx < x0 || c.cx > x1 || c.cy < y0 || c.cy > y1) continue;
    if (last >= 0 && c.line != last) out += u"\r\n";
    last = c.line;
    out.push_back(c.cp);
  }
  return out;
}

struct Box {
  double left, top, right, bottom;
};

// Rectangles that probe the lookup: the page and its halves, each line, strips along the
// page's edges, empty and inverted rectangles, one of no size at a character's centre,
// rectangles far outside or without bounds.
std::vector<Box> probe_rects(FPDF_TEXTPAGE text, const std::vector<CharInfo>& chars, double w,
                             double h) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Box> boxes = {
      {0, h, w, 0},         {0, h, w / 2, 0},      {w / 2, h, w, 0},       {0, h, w, h / 2},
      {0, h / 2, w, 0},     {0, 0, 0, 0},          {w, h, w, h},           {0, 1, w, 0},
      {0, h, 1, 0},         {w - 1, h, w, 0},      {0, h, w, h - 10},      {w, 0, 0, h},
      {-1e9, 1e9, 1e9, -1e9}, {-inf, inf, inf, -inf}, {500, 900, 800, 600}, {-50, -10, -20, -40},
      {0, 150, w, 150},     {100, 100, 100, 100},
  };
  int runs = pdf().FPDFText_CountRects(text, 0, pdf().FPDFText_CountChars(text));
  for (int i = 0; i < runs; ++i) {
    Box b{};
    pdf().FPDFText_GetRect(text, i, &b.left, &b.top, &b.right, &b.bottom);
    boxes.push_back(b);
    boxes.push_back({b.left, b.top, (b.left + b.right) / 2, b.bottom});  // half a line
  }
  for (const CharInfo& c : chars)
    if (!c.brk) boxes.push_back({c.cx, c.cy, c.cx, c.cy});
  return boxes;
}

void expect_lookups_follow_the_rule(FPDF_DOCUMENT doc, int page_index, const std::string& what) {
  Page page(pdf().FPDF_LoadPage(doc, page_index));
  const double w = pdf().FPDF_GetPageWidthF(page.get()), h = pdf().FPDF_GetPageHeightF(page.get());
  std::vector<CharInfo> chars;
  std::vector<Box> boxes;
  {
    Text text(pdf().FPDFText_LoadPage(page.get()));
    chars = char_infos(text.get());
    boxes = probe_rects(text.get(), chars, w, h);
  }
  // In order and in reverse, each on a fresh text page: the first lookup of a page differs
  // from the later ones, and a repeated rectangle must not answer for another.
  for (bool reverse : {false, true}) {
    Text text(pdf().FPDFText_LoadPage(page.get()));
    for (size_t k = 0; k < boxes.size(); ++k) {
      const Box& b = boxes[reverse ? boxes.size() - 1 - k : k];
      std::u16string want = expected_bounded(chars, b.left, b.top, b.right, b.bottom);
      for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(utf16_to_utf8(bounded_text(text.get(), b.left, b.top, b.right, b.bottom)),
                  utf16_to_utf8(want))
            << what << " rect " << b.left << "," << b.top << "," << b.right << "," << b.bottom;
      }
    }
  }
}

}  // namespace

TEST(PdfiumBuilt, BoundedTextFollowsTheCentreRuleForEveryRectangle) {
  std::string bytes = columns_and_edges();
  Doc built(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(built);
  expect_lookups_follow_the_rule(built.get(), 0, "columns");
  for (const char* file : {"letter.pdf", "three-pages.pdf", "scanned.pdf"}) {
    FileDoc d(fixture(file));
    ASSERT_TRUE(d) << file;
    for (int i = 0; i < std::min(2, pdf().FPDF_GetPageCount(d.get())); ++i)
      expect_lookups_follow_the_rule(d.get(), i, std::string(file) + " page " + std::to_string(i));
  }
}

TEST(PdfiumBuilt, BoundedTextOfColumnsAndPageEdges) {
  std::string bytes = columns_and_edges();
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  auto at = [&](double l, double t, double r, double b) {
    return utf16_to_utf8(bounded_text(text.get(), l, t, r, b));
  };
  // The whole page first (a plain scan), then parts of it.
  std::string all = at(0, 400, 400, 0);
  for (const char* word : {"alpha", "foxtrot", "corner", "top", "over"})
    EXPECT_NE(all.find(word), std::string::npos) << word << " in " << all;
  EXPECT_EQ(at(0, 320, 200, 200), "alpha one\r\nbravo two\r\ncharlie three");
  EXPECT_EQ(at(200, 320, 350, 200), "delta four\r\necho five\r\nfoxtrot six");
  EXPECT_EQ(at(0, 310, 400, 296), at(0, 310, 400, 296));
  std::string first_row = at(0, 310, 400, 296);
  EXPECT_NE(first_row.find("alpha one"), std::string::npos) << first_row;
  EXPECT_NE(first_row.find("delta four"), std::string::npos) << first_row;
  EXPECT_EQ(at(0, 40, 100, 0), "corner");
  EXPECT_EQ(at(0, 40, 20, 0), "");  // the strip left of the word holds no centre
  EXPECT_EQ(at(100, 400, 200, 360), "top");
  EXPECT_EQ(at(0, 0, 0, 0), "");  // no size, no character there
  EXPECT_EQ(at(390, 160, 400, 140), "er");  // "ov" has its centres left of x = 390
  EXPECT_EQ(all.find("hang"), std::string::npos);  // the glyphs past the right edge
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A bound that is not a number excludes nothing along its axis, as the comparisons go.
  EXPECT_EQ(bounded_text(text.get(), 0, nan, 200, nan), bounded_text(text.get(), 0, 1e9, 200, -1e9));
}

TEST(PdfiumBuilt, TextPageOutlivesItsPage) {
  // Boxes and sizes are read when first asked for; closing the page before its text page
  // must not lose them.
  std::string bytes = columns_and_edges();
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text ref(pdf().FPDFText_LoadPage(page.get()));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  page.reset();
  int n = pdf().FPDFText_CountChars(text.get());
  ASSERT_EQ(n, pdf().FPDFText_CountChars(ref.get()));
  ASSERT_GT(n, 40);
  for (int i = 0; i < n; ++i) {
    EXPECT_DOUBLE_EQ(pdf().FPDFText_GetFontSize(text.get(), i), pdf().FPDFText_GetFontSize(ref.get(), i)) << i;
    FS_RECTF a{}, b{};
    ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(text.get(), i, &a));
    ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(ref.get(), i, &b));
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
  }
  EXPECT_NEAR(pdf().FPDFText_GetFontSize(text.get(), 0), 10, 0.01);
  EXPECT_EQ(bounded_text(text.get(), 0, 400, 400, 0), bounded_text(ref.get(), 0, 400, 400, 0));
}

TEST(PdfiumBuilt, ALargeFileIsReadOnDemand) {
  // 8 MiB of an object nothing refers to: opening and drawing the page must not read it.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      stream("0 0 1 rg 10 10 50 50 re f"),
      stream(std::string(8 << 20, 'z')),
  };
  TempFile file(pdf_from_objects(objects));
  FileDoc d(file.path);
  ASSERT_TRUE(d);
  int w, h;
  Image img = render_rgb(d.get(), &w, &h);
  EXPECT_EQ(img.rgb[static_cast<size_t>((200 - 30) * w + 30) * 3 + 2], 255);  // blue square
  EXPECT_LT(d.bytes_read(), 1u << 20);
}

TEST(PdfiumBuilt, RotatedAndCroppedPagesMatchPdftoppm) {
  struct Case {
    const char* extra;
    float width, height;
  } cases[] = {{"/Rotate 90", 800, 400}, {"/Rotate 180", 400, 800}, {"/Rotate 270", 800, 400},
               {"/CropBox [20 30 320 730]", 300, 700}};
  for (const Case& c : cases) {
    TempFile file(one_page(c.extra));
    FileDoc d(file.path);
    ASSERT_TRUE(d) << c.extra;
    Page page(pdf().FPDF_LoadPage(d.get(), 0));
    EXPECT_FLOAT_EQ(pdf().FPDF_GetPageWidthF(page.get()), c.width) << c.extra;
    EXPECT_FLOAT_EQ(pdf().FPDF_GetPageHeightF(page.get()), c.height) << c.extra;
    int w, h;
    Image mine = render_rgb(d.get(), &w, &h);
    // pdftoppm draws the media box unless asked for the crop box; PDFium draws the crop box.
    Image ref = parse_ppm(run({"pdftoppm", "-r", "72", "-cropbox", file.path}));
    ASSERT_EQ(ref.width, w) << c.extra;
    ASSERT_EQ(ref.height, h) << c.extra;
    long long sum = 0;
    for (size_t i = 0; i < mine.rgb.size(); ++i) sum += std::abs(mine.rgb[i] - ref.rgb[i]);
    EXPECT_LT(static_cast<double>(sum) / static_cast<double>(mine.rgb.size()), 2.0) << c.extra;
    // The text can be found on every page.
    Text text(pdf().FPDFText_LoadPage(page.get()));
    std::u16string all = bounded_text(text.get(), -10000, 10000, 10000, -10000);
    EXPECT_EQ(utf16_to_utf8(all), "Rotated text") << c.extra;
  }
}

// Pages are drawn on a transparent sheet and laid on white as they are copied out; every
// translucent construct comes out with pdftoppm's very bytes, at two sizes drawn in turn
// (the document's device keeps its bitmap between pages of one size).
TEST(PdfiumBuilt, TranslucentDrawingMatchesPdftoppmByteForByte) {
  TempFile file(translucent_pages());
  FileDoc d(file.path);
  ASSERT_TRUE(d);
  for (int dpi : {72, 144, 72}) {
    for (int index = 0; index < 2; ++index) {
      Image mine = render_scaled(d.get(), index, dpi / 72.0);
      const std::string n = std::to_string(index + 1);
      Image ref = parse_ppm(run({"pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, file.path}));
      ASSERT_EQ(mine.width, ref.width) << dpi << " dpi, page " << n;
      ASSERT_EQ(mine.height, ref.height) << dpi << " dpi, page " << n;
      size_t differ = 0;
      for (size_t i = 0; i < mine.rgb.size(); ++i) differ += mine.rgb[i] != ref.rgb[i];
      EXPECT_EQ(differ, 0u) << dpi << " dpi, page " << n;
      // The page really is translucent: the red square shows through the blue one.
      const uint8_t* p = &mine.rgb[static_cast<size_t>((792 - 130) * dpi / 72 * mine.width + 130 * dpi / 72) * 3];
      EXPECT_TRUE(p[0] > 60 && p[0] < 250 && p[2] > 60) << dpi << " dpi, page " << n;
    }
  }
}

TEST(PdfiumBuilt, CroppedPageTextIsInUserSpace) {
  TempFile file(one_page("/CropBox [20 30 320 730]"));
  FileDoc d(file.path);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  FS_RECTF box{};
  ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(text.get(), 0, &box));
  EXPECT_NEAR(box.left, 50, 2);
  EXPECT_NEAR(box.bottom, 500, 6);
}

TEST(PdfiumBuilt, DocumentWithoutPages) {
  std::string bytes = pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  if (!d) GTEST_SKIP() << "Poppler refuses a document without pages";
  EXPECT_EQ(pdf().FPDF_GetPageCount(d.get()), 0);
  EXPECT_EQ(pdf().FPDF_LoadPage(d.get(), 0), nullptr);
  EXPECT_EQ(pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr), nullptr);
}

TEST(PdfiumBuilt, AnOutlineThatLoopsEnds) {
  // Item 4 and item 5 name each other as the next sibling, and 5 names 4 as its child.
  std::string bytes = pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      "<< /Title (A) /Parent 6 0 R /Next 5 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (B) /Parent 6 0 R /Next 4 0 R /First 4 0 R /Last 4 0 R /Count 1 >>",
      "<< /Type /Outlines /First 4 0 R /Last 5 0 R /Count 2 >>",
  });
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(d);
  int seen = 0;
  std::vector<FPDF_BOOKMARK> stack{pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr)};
  while (!stack.empty() && seen < 100000) {
    FPDF_BOOKMARK b = stack.back();
    stack.pop_back();
    for (; b && seen < 100000; b = pdf().FPDFBookmark_GetNextSibling(d.get(), b)) {
      ++seen;
      if (FPDF_BOOKMARK child = pdf().FPDFBookmark_GetFirstChild(d.get(), b)) stack.push_back(child);
    }
  }
  EXPECT_GE(seen, 2);
  EXPECT_LT(seen, 100000);
}

namespace {

// A damaged ToUnicode map that maps a code to a lone surrogate: the text stays well-formed
// UTF-16 and the other characters are untouched.
TEST(PdfiumBuilt, ToUnicodeMapToALoneSurrogateGivesWellFormedText) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Broken def 1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfchar <41> <D800> <42> <0058> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  const std::string bytes = pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] "
      "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      stream("BT /F1 20 Tf 50 500 Td (ABAB) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
      stream(cmap),
  });
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(d);
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  const int n = pdf().FPDFText_CountChars(text.get());
  int xs = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned cp = pdf().FPDFText_GetUnicode(text.get(), i);
    EXPECT_FALSE(cp >= 0xD800 && cp <= 0xDFFF) << i;
    EXPECT_LE(cp, 0x10FFFFu) << i;
    xs += cp == 'X';
  }
  EXPECT_EQ(xs, 2);
}

}  // namespace
