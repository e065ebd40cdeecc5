// The outline walk compared with the outline qpdf reports.
#include "pdfium/pdfium_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kltest;

namespace {

// Defaulted equality lets the tests compare two whole outlines as vectors in one EXPECT_EQ, and
// the stream operator below makes a mismatch readable in the failure message. Levels count from 0.
struct Entry {
  std::string title;
  int level;
  int page_index;  // -1 when the destination is unknown
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{'" << e.title << "', level " << e.level << ", page " << e.page_index << "}";
}

std::string title_of(FPDF_BOOKMARK b) {
  unsigned long n = pdf().FPDFBookmark_GetTitle(b, nullptr, 0);
  if (n < 2) return "<none>";
  std::vector<char16_t> buf(n / 2);
  pdf().FPDFBookmark_GetTitle(b, buf.data(), n);
  return utf16_to_utf8(std::u16string(buf.data(), buf.size() - 1));
}

// Appends in preorder: each bookmark, then its whole subtree, then the next sibling. A null handle
// ends the loop, so a leaf's recursive call does nothing.
void walk(FPDF_DOCUMENT doc, FPDF_BOOKMARK b, int level, std::vector<Entry>& out) {
  for (; b; b = pdf().FPDFBookmark_GetNextSibling(doc, b)) {
    FPDF_DEST dest = pdf().FPDFBookmark_GetDest(doc, b);
    out.push_back({title_of(b), level, pdf().FPDFDest_GetDestPageIndex(doc, dest)});
    walk(doc, pdf().FPDFBookmark_GetFirstChild(doc, b), level + 1, out);
  }
}

// Must visit items in the same preorder as walk(), because the vectors are compared position by
// position. qpdf counts pages from 1, so its page 3 becomes index 2, and a null page becomes -1 to
// match an unknown destination.
void walk_qpdf(const nlohmann::json& items, int level, std::vector<Entry>& out) {
  for (const auto& item : items) {
    const auto& page = item["destpageposfrom1"];
    out.push_back({item["title"].get<std::string>(), level, page.is_null() ? -1 : page.get<int>() - 1});
    walk_qpdf(item["kids"], level + 1, out);
  }
}

}  // namespace

TEST(PdfiumOutline, WalkEqualsQpdfOutline) {
  for (const char* file : {"outline.pdf", "letter.pdf"}) {
    FileDoc d(fixture(file));
    ASSERT_TRUE(d);
    std::vector<Entry> mine;
    // A null parent asks for the first top-level bookmark.
    walk(d.get(), pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr), 0, mine);
    std::vector<Entry> ref;
    walk_qpdf(nlohmann::json::parse(run({"qpdf", "--json", fixture(file)}))["outlines"], 0, ref);
    EXPECT_EQ(mine, ref) << file;
  }
}

TEST(PdfiumOutline, KnownShapeOfTheFixture) {
  FileDoc d(fixture("outline.pdf"));
  std::vector<Entry> mine;
  walk(d.get(), pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr), 0, mine);
  std::vector<Entry> expected = {
      {"Part One", 0, 0},   {"Chapter 1", 1, 0},           {"Section 1.1", 2, 1},
      {"", 1, 1},           {"Under empty", 2, 2},         {"Missing destination", 1, -1},
      {"Part Two", 0, 2},   {"Chapter 2", 1, 3},
  };
  EXPECT_EQ(mine, expected);
  // An empty title is just the terminator; a missing destination has no handle.
  FPDF_BOOKMARK part_one = pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr);
  FPDF_BOOKMARK chapter1 = pdf().FPDFBookmark_GetFirstChild(d.get(), part_one);
  FPDF_BOOKMARK empty = pdf().FPDFBookmark_GetNextSibling(d.get(), chapter1);
  EXPECT_EQ(pdf().FPDFBookmark_GetTitle(empty, nullptr, 0), 2u);
  FPDF_BOOKMARK missing = pdf().FPDFBookmark_GetNextSibling(d.get(), empty);
  EXPECT_EQ(pdf().FPDFBookmark_GetDest(d.get(), missing), nullptr);
  EXPECT_EQ(pdf().FPDFBookmark_GetNextSibling(d.get(), missing), nullptr);
}

TEST(PdfiumOutline, DocumentWithoutOutline) {
  FileDoc d(fixture("three-pages.pdf"));
  EXPECT_EQ(pdf().FPDFBookmark_GetFirstChild(d.get(), nullptr), nullptr);
}
