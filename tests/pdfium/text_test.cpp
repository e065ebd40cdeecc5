// Text pages and search, compared with pdftotext and with counts over the extracted text.
#include "pdfium/pdfium_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <cwctype>

using namespace kltest;

namespace {

std::u16string strip_space(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s)
    if (!std::iswspace(static_cast<wint_t>(c)) && c != u'\f' && c != 0x3000) out.push_back(c);
  return out;
}

std::u16string page_text(FPDF_DOCUMENT doc, int index) {
  Page page(pdf().FPDF_LoadPage(doc, index));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  return bounded_text(text.get(), 0, pdf().FPDF_GetPageHeightF(page.get()),
                      pdf().FPDF_GetPageWidthF(page.get()), 0);
}

// Occurrences of an ASCII word in a text, non-overlapping, by the search flags' rules.
int count_in(const std::u16string& text, const std::string& word, int flags) {
  auto fold = [&](char16_t c) { return (flags & FPDF_MATCHCASE) || c > 127 ? c : static_cast<char16_t>(std::tolower(c)); };
  auto alnum = [](char16_t c) { return c < 128 && std::isalnum(c); };
  int n = 0;
  for (size_t i = 0; i + word.size() <= text.size();) {
    bool hit = true;
    for (size_t k = 0; k < word.size() && hit; ++k) hit = fold(text[i + k]) == fold(static_cast<char16_t>(word[k]));
    if (hit && (flags & FPDF_MATCHWHOLEWORD)) {
      if (i > 0 && alnum(text[i - 1])) hit = false;
      if (i + word.size() < text.size() && alnum(text[i + word.size()])) hit = false;
    }
    if (hit) {
      ++n;
      i += word.size();
    } else {
      ++i;
    }
  }
  return n;
}

struct Match {
  int start, count;
};

std::vector<Match> find_all(FPDF_TEXTPAGE text, const std::string& query, int flags) {
  std::u16string q = utf8_to_utf16(query);
  FPDF_SCHHANDLE h = pdf().FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(q.c_str()),
                                              static_cast<unsigned long>(flags), 0);
  std::vector<Match> out;
  while (h && pdf().FPDFText_FindNext(h))
    out.push_back({pdf().FPDFText_GetSchResultIndex(h), pdf().FPDFText_GetSchCount(h)});
  pdf().FPDFText_FindClose(h);
  return out;
}

int find_count(FPDF_DOCUMENT doc, const std::string& query, int flags) {
  int n = 0;
  for (int i = 0; i < pdf().FPDF_GetPageCount(doc); ++i) {
    Page page(pdf().FPDF_LoadPage(doc, i));
    Text text(pdf().FPDFText_LoadPage(page.get()));
    n += static_cast<int>(find_all(text.get(), query, flags).size());
  }
  return n;
}

}  // namespace

TEST(PdfiumText, EveryPageMatchesPdftotextModuloWhiteSpace) {
  for (const char* file : {"letter.pdf", "outline.pdf", "three-pages.pdf",
                           "hits-600.pdf", "hits-500.pdf", "scanned.pdf"}) {
    FileDoc d(fixture(file));
    ASSERT_TRUE(d) << file;
    for (int i = 0; i < pdf().FPDF_GetPageCount(d.get()); ++i) {
      std::string n = std::to_string(i + 1);
      std::string ref = run({"pdftotext", "-layout", "-enc", "UTF-8", "-f", n, "-l", n,
                             fixture(file), "-"});
      EXPECT_EQ(utf16_to_utf8(strip_space(page_text(d.get(), i))),
                utf16_to_utf8(strip_space(utf8_to_utf16(ref))))
          << file << " page " << n;
    }
  }
}

TEST(PdfiumText, FormFieldValuesAreNotPageText) {
  // A text page holds the page's content only, as in PDFium; pdftotext also reads the
  // fields' appearances ("Alice Example", "Harbour Town").
  FileDoc d(fixture("form.pdf"));
  EXPECT_EQ(utf16_to_utf8(strip_space(page_text(d.get(), 0))), "Name:City:Subscribed:");
}

TEST(PdfiumText, CharactersCarryCodesBoxesAndSizes) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  int n = pdf().FPDFText_CountChars(text.get());
  ASSERT_GT(n, 100);
  std::u16string all;
  for (int i = 0; i < n; ++i) all.push_back(static_cast<char16_t>(pdf().FPDFText_GetUnicode(text.get(), i)));
  // The character list is the page text, lines joined by generated "\r\n".
  EXPECT_EQ(all, page_text(d.get(), 0));
  EXPECT_EQ(utf16_to_utf8(all.substr(0, 20)), "Chapter 1 Overview\r\n");

  FS_RECTF box{};
  ASSERT_TRUE(pdf().FPDFText_GetLooseCharBox(text.get(), 0, &box));  // "C" of the heading at (72, 720)
  EXPECT_NEAR(box.left, 72, 2);
  EXPECT_GT(box.top, box.bottom);
  EXPECT_NEAR(box.bottom, 720, 8);
  EXPECT_LT(box.top, 750);
  FS_MATRIX m{};
  ASSERT_TRUE(pdf().FPDFText_GetMatrix(text.get(), 0, &m));
  double heading = pdf().FPDFText_GetFontSize(text.get(), 0) * m.d;
  EXPECT_NEAR(heading, 24, 0.5);
  int body_at = static_cast<int>(all.find(u"The kestrel"));
  ASSERT_GT(body_at, 0);
  EXPECT_NEAR(pdf().FPDFText_GetFontSize(text.get(), body_at), 11, 0.5);
  EXPECT_FALSE(pdf().FPDFText_GetLooseCharBox(text.get(), n, &box));
  EXPECT_EQ(pdf().FPDFText_GetUnicode(text.get(), -1), 0u);
}

TEST(PdfiumText, CjkTextAndSizes) {
  FileDoc d(fixture("letter.pdf"));
  std::string text = utf16_to_utf8(page_text(d.get(), 1));
  EXPECT_EQ(text.rfind("第一章 总则\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("这是中文正文"), std::string::npos);
}

TEST(PdfiumText, RectsOfAWholePageAreItsLines) {
  FileDoc d(fixture("three-pages.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  int rects = pdf().FPDFText_CountRects(text.get(), 0, pdf().FPDFText_CountChars(text.get()));
  ASSERT_EQ(rects, 2);
  std::vector<std::string> lines;
  for (int i = 0; i < rects; ++i) {
    double l, t, r, b;
    ASSERT_TRUE(pdf().FPDFText_GetRect(text.get(), i, &l, &t, &r, &b));
    EXPECT_LT(l, r);
    EXPECT_GT(t, b);
    lines.push_back(utf16_to_utf8(bounded_text(text.get(), l, t, r, b)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Page 1 of 3", "This is the text of page number 1."}));
  double l, t, r, b;
  EXPECT_FALSE(pdf().FPDFText_GetRect(text.get(), rects, &l, &t, &r, &b));
  EXPECT_EQ(pdf().FPDFText_CountRects(text.get(), -1, 5), 0);
  EXPECT_EQ(pdf().FPDFText_CountRects(text.get(), 0, -1), 2);  // -1: to the end
}

TEST(PdfiumText, BoundedTextLengthQueryAndShortBuffer) {
  FileDoc d(fixture("three-pages.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 1));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  int n = pdf().FPDFText_GetBoundedText(text.get(), 0, 792, 612, 0, nullptr, 0);
  EXPECT_EQ(n, static_cast<int>(std::u16string(u"Page 2 of 3\r\nThis is the text of page number 2.").size()));
  unsigned short four[4] = {9, 9, 9, 9};
  EXPECT_EQ(pdf().FPDFText_GetBoundedText(text.get(), 0, 792, 612, 0, four, 4), 4);
  EXPECT_EQ(four[0], u'P');
  EXPECT_EQ(four[3], u'e');
  // A rectangle around nothing.
  EXPECT_EQ(pdf().FPDFText_GetBoundedText(text.get(), 0, 10, 10, 0, nullptr, 0), 0);
}

TEST(PdfiumText, FindCountsMatchCountsOverTheExtractedText) {
  struct Case {
    const char* file;
    const char* word;
    int flags;
    int expected;
  } cases[] = {
      {"letter.pdf", "kestrel", 0, 6},
      {"letter.pdf", "kestrel", FPDF_MATCHCASE, 4},
      {"letter.pdf", "kestrel", FPDF_MATCHWHOLEWORD, 5},
      {"letter.pdf", "kestrel", FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD, 3},
      {"letter.pdf", "Kestrel", FPDF_MATCHCASE, 1},
      {"letter.pdf", "heron", FPDF_MATCHWHOLEWORD, 1},
      {"hits-600.pdf", "falcon", 0, 600},
      {"hits-600.pdf", "FALCON", FPDF_MATCHCASE, 0},
      {"hits-500.pdf", "falcon", FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD, 500},
      {"hits-500.pdf", "falco", FPDF_MATCHWHOLEWORD, 0},
  };
  for (const Case& c : cases) {
    FileDoc d(fixture(c.file));
    ASSERT_TRUE(d) << c.file;
    int over_text = 0;
    for (int i = 0; i < pdf().FPDF_GetPageCount(d.get()); ++i)
      over_text += count_in(page_text(d.get(), i), c.word, c.flags);
    int found = find_count(d.get(), c.word, c.flags);
    EXPECT_EQ(found, over_text) << c.file << " " << c.word << " flags " << c.flags;
    EXPECT_EQ(found, c.expected) << c.file << " " << c.word << " flags " << c.flags;
  }
}

TEST(PdfiumText, AMatchBrokenAcrossLinesGivesTwoRects) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  std::vector<Match> hits = find_all(text.get(), "blue heron", 0);
  ASSERT_EQ(hits.size(), 1u);
  // "blue" + "\r\n" + "heron"
  EXPECT_EQ(hits[0].count, 11);
  ASSERT_EQ(pdf().FPDFText_CountRects(text.get(), hits[0].start, hits[0].count), 2);
  double l[2], t[2], r[2], b[2];
  std::string parts[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pdf().FPDFText_GetRect(text.get(), i, &l[i], &t[i], &r[i], &b[i]));
    parts[i] = utf16_to_utf8(bounded_text(text.get(), l[i], t[i], r[i], b[i]));
  }
  EXPECT_EQ(parts[0], "blue");
  EXPECT_EQ(parts[1], "heron");
  EXPECT_GT(b[0], t[1] - 1);  // the first rectangle sits above the second
  // Both words next to each other on no line: no match without white space between.
  EXPECT_TRUE(find_all(text.get(), "blueheron", 0).empty());
}

TEST(PdfiumText, SearchEdgeCases) {
  FileDoc d(fixture("letter.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  EXPECT_TRUE(find_all(text.get(), "", 0).empty());
  EXPECT_TRUE(find_all(text.get(), "   ", 0).empty());
  EXPECT_TRUE(find_all(text.get(), "zzzz", 0).empty());
  // Starting past the first hits skips them.
  std::u16string q = u"kestrel";
  FPDF_SCHHANDLE h = pdf().FPDFText_FindStart(text.get(), reinterpret_cast<FPDF_WIDESTRING>(q.c_str()), 0, 100);
  int n = 0;
  while (pdf().FPDFText_FindNext(h)) {
    EXPECT_GE(pdf().FPDFText_GetSchResultIndex(h), 100);
    ++n;
  }
  pdf().FPDFText_FindClose(h);
  EXPECT_LT(n, 6);
  EXPECT_GT(n, 0);
  // CJK search on page 2.
  Page page2(pdf().FPDF_LoadPage(d.get(), 1));
  Text text2(pdf().FPDFText_LoadPage(page2.get()));
  EXPECT_EQ(find_all(text2.get(), "中文", FPDF_MATCHWHOLEWORD).size(), 1u);
}

TEST(PdfiumText, ScannedPageHasNoText) {
  FileDoc d(fixture("scanned.pdf"));
  Page page(pdf().FPDF_LoadPage(d.get(), 0));
  Text text(pdf().FPDFText_LoadPage(page.get()));
  ASSERT_TRUE(text);
  EXPECT_EQ(pdf().FPDFText_CountChars(text.get()), 0);
  EXPECT_EQ(pdf().FPDFText_CountRects(text.get(), 0, 0), 0);
  EXPECT_TRUE(find_all(text.get(), "Page", 0).empty());
}

namespace {

// pdftotext's output without the direction marks it wraps right-to-left runs in.
std::u16string without_marks(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s)
    if (c < 0x202A || c > 0x202E) out.push_back(c);
  return out;
}

}  // namespace

// Right-to-left lines are drawn in display order; the text reads in logical order, as
// pdftotext gives it, and a search for the word as typed finds it.
TEST(PdfiumText, RightToLeftTextIsInLogicalOrder) {
  FileDoc d(torture("rtl.pdf"));
  ASSERT_TRUE(d);
  struct Case {
    int page;
    const char* word;
  } cases[] = {{0, "שלום"}, {0, "עולם"}, {1, "مرحبا"}, {1, "بالعالم"}};
  for (const Case& c : cases) {
    std::string n = std::to_string(c.page + 1);
    std::string ref = run({"pdftotext", "-enc", "UTF-8", "-f", n, "-l", n, torture("rtl.pdf"), "-"});
    EXPECT_EQ(utf16_to_utf8(strip_space(page_text(d.get(), c.page))),
              utf16_to_utf8(strip_space(without_marks(utf8_to_utf16(ref)))))
        << "page " << n;
    Page page(pdf().FPDF_LoadPage(d.get(), c.page));
    Text text(pdf().FPDFText_LoadPage(page.get()));
    auto hits = find_all(text.get(), c.word, 0);
    ASSERT_EQ(hits.size(), 1u) << c.word;
    // The match still covers the drawn word: one rectangle on the line of large type.
    ASSERT_EQ(pdf().FPDFText_CountRects(text.get(), hits[0].start, hits[0].count), 1);
    double l, t, r, b;
    pdf().FPDFText_GetRect(text.get(), 0, &l, &t, &r, &b);
    EXPECT_GT(r - l, 40.0) << c.word;
    EXPECT_GT(b, 650.0) << c.word;
  }
}

// AES-256 (revision 6) with an empty user password: the text is read with the document
// the pages are drawn from, so it is there to find.
TEST(PdfiumText, EncryptedDocumentsHaveTheirText) {
  for (bool from_memory : {false, true}) {
    std::string bytes = read_file(torture("aes256.pdf"));
    FileDoc file(torture("aes256.pdf"));
    Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
    FPDF_DOCUMENT doc = from_memory ? mem.get() : file.get();
    ASSERT_TRUE(doc);
    EXPECT_NE(utf16_to_utf8(page_text(doc, 0)).find("The kestrel hovers"), std::string::npos);
    EXPECT_EQ(find_count(doc, "e", 0), 11);
  }
}

// Encrypted documents as other producers write them, made here: AES-256 (revision 6) by
// pikepdf with both passwords empty, with copying forbidden and object streams, with a crypt
// filter not named StdCF, AES-128 (revision 4), and RC4 by Ghostscript with an owner password.
// Each page's text is what pdftotext reads, from memory and through the block reader.
TEST(PdfiumText, EncryptedDocumentsFromOtherProducersHaveTheirText) {
  const std::string dir = ::testing::TempDir() + "kl-pdfium-producers";
  run({"mkdir", "-p", dir});
  int status = 0;
  run({"/usr/bin/python3", "-c", R"(
import sys, pikepdf
src, out = sys.argv[1], sys.argv[2]
p = pikepdf.open(src)
p.save(out + "/both-empty.pdf", encryption=pikepdf.Encryption(owner="", user="", R=6))
p.save(out + "/no-copy.pdf", encryption=pikepdf.Encryption(owner="o", user="", R=6,
       allow=pikepdf.Permissions(extract=False, accessibility=False)),
       object_stream_mode=pikepdf.ObjectStreamMode.generate)
p.save(out + "/aes128.pdf", encryption=pikepdf.Encryption(owner="o", user="", R=4, aes=True))
b = open(out + "/no-copy.pdf", "rb").read()
open(out + "/filter-name.pdf", "wb").write(b.replace(b"/StdCF", b"/KlCFa"))
)", fixture("three-pages.pdf"), dir}, &status);
  ASSERT_EQ(status, 0) << "python3-pikepdf is needed";
  run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOwnerPassword=o",
       "-dEncryptionR=3", "-dKeyLength=128", "-dPermissions=-3904", "-o", dir + "/gs-rc4.pdf",
       fixture("three-pages.pdf")},
      &status);
  ASSERT_EQ(status, 0) << "ghostscript is needed";
  for (const char* name : {"both-empty.pdf", "no-copy.pdf", "aes128.pdf", "filter-name.pdf",
                           "gs-rc4.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const std::string bytes = read_file(path);
    FileDoc file(path);
    Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(mem);
    const int pages = pdf().FPDF_GetPageCount(file.get());
    ASSERT_GT(pages, 0);
    for (int i = 0; i < pages; ++i) {
      const std::string ref = run({"pdftotext", "-f", std::to_string(i + 1), "-l",
                                   std::to_string(i + 1), path, "-"});
      ASSERT_FALSE(strip_space(utf8_to_utf16(ref)).empty()) << "page " << i + 1;
      for (FPDF_DOCUMENT doc : {file.get(), mem.get()})
        EXPECT_EQ(utf16_to_utf8(strip_space(page_text(doc, i))),
                  utf16_to_utf8(strip_space(utf8_to_utf16(ref))))
            << "page " << i + 1;
    }
  }
}

// The real third-party files lie beside the checkout, or beside the folder of worktrees, or
// where KL_CORPUS says; empty when there are none.
std::string corpus_dir() {
  const std::string source = KL_SOURCE_DIR;
  for (const std::string& dir : {std::string(std::getenv("KL_CORPUS") ? std::getenv("KL_CORPUS") : ""),
                                 source + "/../shared/corpus", source + "/../../shared/corpus"})
    if (!dir.empty() && std::filesystem::exists(dir + "/pdf/SOURCES.md")) return dir;
  return {};
}

// A desktop producer's AES-256 file (revision 6, printing and copying forbidden) whose only
// words are drawn by a form button: the text page of what the page shows has them, as
// pdftotext reads them, and they are found there; the content alone has none.
TEST(PdfiumText, ShownTextHasTheWordsOfDrawnAnnotations) {
  const std::string corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no shared corpus beside the checkout (set KL_CORPUS)";
  const std::string path = corpus + "/pdf/secHandler.pdf";
  const std::string bytes = read_file(path);
  FileDoc file(path);
  Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(file);
  ASSERT_TRUE(mem);
  ASSERT_NE(pdf().KLPDF_LoadShownTextPage, nullptr);
  const std::string ref = run({"pdftotext", path, "-"});
  ASSERT_EQ(utf16_to_utf8(strip_space(utf8_to_utf16(ref))), "SecurityHandler");
  for (FPDF_DOCUMENT doc : {file.get(), mem.get()}) {
    Page page(pdf().FPDF_LoadPage(doc, 0));
    ASSERT_TRUE(page);
    Text shown(pdf().KLPDF_LoadShownTextPage(page.get()));
    ASSERT_TRUE(shown);
    const int n = pdf().FPDFText_CountChars(shown.get());
    std::u16string all;
    for (int i = 0; i < n; ++i) all.push_back(static_cast<char16_t>(pdf().FPDFText_GetUnicode(shown.get(), i)));
    EXPECT_EQ(utf16_to_utf8(all), "Security Handler");
    auto hits = find_all(shown.get(), "security handler", 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(pdf().FPDFText_CountRects(shown.get(), hits[0].start, hits[0].count), 1);
    EXPECT_TRUE(strip_space(page_text(doc, 0)).empty());
  }
  // Form fields: their values are shown, so they are in the shown text, after the content.
  FileDoc form(fixture("form.pdf"));
  Page page(pdf().FPDF_LoadPage(form.get(), 0));
  Text shown(pdf().KLPDF_LoadShownTextPage(page.get()));
  std::u16string all;
  for (int i = 0; i < pdf().FPDFText_CountChars(shown.get()); ++i)
    all.push_back(static_cast<char16_t>(pdf().FPDFText_GetUnicode(shown.get(), i)));
  const std::string text = utf16_to_utf8(all);
  for (const char* word : {"Name:", "City:", "Alice Example", "Harbour Town"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
}

// A page object that is not a page cannot be loaded; its text page cannot exist either.
TEST(PdfiumText, DamagedPagesGiveNoPageAndSayWhy) {
  FileDoc d(torture("damaged.pdf"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(Page(pdf().FPDF_LoadPage(d.get(), 0)));
  EXPECT_TRUE(Page(pdf().FPDF_LoadPage(d.get(), 1)));  // zero-size box: Letter, as pdftoppm
  EXPECT_FALSE(Page(pdf().FPDF_LoadPage(d.get(), 2)));
  EXPECT_EQ(pdf().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_PAGE));
}
