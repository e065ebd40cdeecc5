// Documents built in the test with exact cross-reference tables: a large file read on
// demand, rotated and cropped pages, and a document without pages.
#include "tests/pdfium/pdfium_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kltest;

namespace {

// objects[i] is the body of object i + 1; object 1 must be the catalog.
std::string build_pdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page with a red square at (50, 600)-(150, 700) and a line of text at (50, 500).
std::string one_page(const std::string& page_extra) {
  return build_pdf({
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

}  // namespace

TEST(PdfiumBuilt, ALargeFileIsReadOnDemand) {
  // 8 MiB of an object nothing refers to: opening and drawing the page must not read it.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      stream("0 0 1 rg 10 10 50 50 re f"),
      stream(std::string(8 << 20, 'z')),
  };
  TempFile file(build_pdf(objects));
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
  std::string bytes = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  Doc d(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  if (!d) GTEST_SKIP() << "Poppler refuses a document without pages";
  EXPECT_EQ(pdf().FPDF_GetPageCount(d.get()), 0);
  EXPECT_EQ(pdf().FPDF_LoadPage(d.get(), 0), nullptr);
  EXPECT_EQ(pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr), nullptr);
}

TEST(PdfiumBuilt, AnOutlineThatLoopsEnds) {
  // Item 4 and item 5 name each other as the next sibling, and 5 names 4 as its child.
  std::string bytes = build_pdf({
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
