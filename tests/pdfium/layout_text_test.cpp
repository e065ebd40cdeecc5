// Page text on layouts where words lie at the page's edges or in columns: every word
// pdftotext finds is in the text page, in the same order, and the boxes, bounded text and
// search agree with it.
#include "pdfium/pdfium_fixture.hpp"

#include <gtest/gtest.h>

#include <cwctype>
#include <sstream>

using namespace kltest;

namespace {

std::vector<std::string> words_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string pdftotext_page(const std::string& file, int index) {
  const std::string n = std::to_string(index + 1);
  return run({"pdftotext", "-enc", "UTF-8", "-f", n, "-l", n, file, "-"});
}

std::u16string chars_of(FPDF_TEXTPAGE text) {
  std::u16string out;
  const int n = pdf().FPDFText_CountChars(text);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(pdf().FPDFText_GetUnicode(text, i)));
  return out;
}

int search_count(FPDF_TEXTPAGE text, const std::string& word) {
  std::u16string q = utf8_to_utf16(word);
  FPDF_SCHHANDLE h = pdf().FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(q.c_str()),
                                              FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD, 0);
  int n = 0;
  while (h && pdf().FPDFText_FindNext(h)) ++n;
  pdf().FPDFText_FindClose(h);
  return n;
}

struct LayoutCase {
  int page;
  const char* what;
};

std::string case_name(const testing::TestParamInfo<LayoutCase>& info) {
  static const char* const names[] = {"WordAtLeftEdge", "WordTouchingTopEdge", "TwoColumns",
                                      "WordInTopLeftCorner"};
  return names[info.param.page];
}

class LayoutText : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutText, AgreesWithPdftotext) {
  const LayoutCase& c = GetParam();
  const std::string file = fixture("layouts.pdf");
  const std::vector<std::string> want = words_of(pdftotext_page(file, c.page));
  ASSERT_FALSE(want.empty());

  // Memory and block-reader documents read their text the same way.
  const std::string bytes = read_file(file);
  Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  FileDoc custom(file);
  for (FPDF_DOCUMENT doc : {mem.get(), custom.get()}) {
    ASSERT_TRUE(doc);
    Page page(pdf().FPDF_LoadPage(doc, c.page));
    Text text(pdf().FPDFText_LoadPage(page.get()));
    const double w = pdf().FPDF_GetPageWidthF(page.get()), h = pdf().FPDF_GetPageHeightF(page.get());

    // The characters: every word, in reading order, lines ended by "\r\n".
    const std::u16string all = chars_of(text.get());
    EXPECT_EQ(words_of(utf16_to_utf8(all)), want) << c.what;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == u'\n') {
        EXPECT_TRUE(i > 0 && all[i - 1] == u'\r') << c.what;
      }

    // One box per character; the words' boxes lie on the page (a glyph may reach past
    // the top edge, its centre does not).
    const int n = pdf().FPDFText_CountChars(text.get());
    for (int i = 0; i < n; ++i) {
      FS_RECTF box{};
      ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(text.get(), i, &box)) << i;
      if (std::iswspace(all[static_cast<size_t>(i)])) continue;
      EXPECT_LE(box.left, box.right) << c.what << " char " << i;
      EXPECT_GE(box.top, box.bottom) << c.what << " char " << i;
      const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
      EXPECT_TRUE(cx >= 0 && cx <= w && cy >= 0 && cy <= h) << c.what << " char " << i;
    }

    // Bounded text over the whole page is the page's text; over a larger area too.
    EXPECT_EQ(bounded_text(text.get(), 0, h, w, 0), all) << c.what;
    EXPECT_EQ(bounded_text(text.get(), -100, h + 100, w + 100, -100), all) << c.what;

    // Search finds each word as often as pdftotext has it.
    for (const std::string& word : want) {
      int expected = 0;
      for (const std::string& other : want) expected += other == word;
      EXPECT_EQ(search_count(text.get(), word), expected) << c.what << ": " << word;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LayoutText,
    testing::Values(LayoutCase{0, "word at x = 0 below two columns"},
                    LayoutCase{1, "word touching the top edge with others"},
                    LayoutCase{2, "two columns"},
                    LayoutCase{3, "word in the top left corner with two columns"}),
    case_name);

// A word's box is where it was drawn: the one at x = 0 starts there.
TEST(LayoutText, WordAtLeftEdgeHasItsBox) {
  FileDoc d(fixture("layouts.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  const std::u16string all = chars_of(text.get());
  const size_t at = all.find(u"Edgeword");
  ASSERT_NE(at, std::u16string::npos);
  FS_RECTF box{};
  ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(text.get(), static_cast<int>(at), &box));
  EXPECT_NEAR(box.left, 0, 1);
  EXPECT_NEAR(box.bottom, 400, 6);
  EXPECT_NEAR(pdf().FPDFText_GetFontSize(text.get(), static_cast<int>(at)), 12, 0.5);
  EXPECT_EQ(bounded_text(text.get(), -1, 420, 60, 390), u"Edgeword");
}

}  // namespace

namespace {

// The text engine reads the document a second time: with the password it was opened with,
// and from memory as well as through the block reader.
TEST(LayoutText, EncryptedDocumentOpenedWithItsPasswordHasItsText) {
  const std::string file = fixture("encrypted.pdf");
  const std::string bytes = read_file(file);
  Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), "user-secret"));
  FileDoc custom(file, "user-secret");
  for (FPDF_DOCUMENT doc : {mem.get(), custom.get()}) {
    ASSERT_TRUE(doc);
    Page page(pdf().FPDF_LoadPage(doc, 0));
    Text text(pdf().FPDFText_LoadPage(page.get()));
    EXPECT_NE(utf16_to_utf8(chars_of(text.get())).find("Chapter 1 Overview"), std::string::npos);
  }
}

}  // namespace
