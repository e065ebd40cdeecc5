// Binding, documents, errors, metadata, pages and bitmaps.
#include "pdfium/pdfium_fixture.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace kltest;

namespace {

// Gets the text in two calls: the first, with no buffer, returns the size in bytes with the
// terminator, and the second fills a buffer of exactly that size. For "Hi" the size is 6, so the
// buffer holds 3 units and the last, a zero, is dropped.
std::string meta(FPDF_DOCUMENT doc, const char* tag) {
  unsigned long n = pdf().FPDF_GetMetaText(doc, tag, nullptr, 0);
  // Anything below 2 bytes cannot hold even the terminator. Leaving here also keeps buf.back() off
  // an empty vector.
  if (n < 2) return {};
  std::vector<char16_t> buf(n / 2);
  EXPECT_EQ(pdf().FPDF_GetMetaText(doc, tag, buf.data(), n), n);
  EXPECT_EQ(buf.back(), 0);
  return utf16_to_utf8(std::u16string(buf.data(), buf.size() - 1));
}

}  // namespace

TEST(PdfiumLibrary, EveryNameResolvesByDlsym) {
  const Pdfium& lib = pdf();
  ASSERT_NE(lib.handle, nullptr);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(lib.missing.empty()) << "missing: " << lib.missing.front();
}

TEST(PdfiumLibrary, ExportsNothingBeyondTheInterface) {
  // The helpers behind the interface stay inside the library.
  for (const char* name : {"klpdf_copy_utf16", "klpdf_utf8_to_utf16"}) {
    EXPECT_EQ(dlsym(pdf().handle, name), nullptr) << name;
  }
  std::string syms = run({"nm", "-D", "--defined-only", KL_PDFIUM_LIB});
  int count = 0;
  // nm marks an exported function with T, so exported data is not counted. Stepping 3 past each
  // match makes the next search start after it.
  for (size_t at = 0; (at = syms.find(" T ", at)) != std::string::npos; at += 3) ++count;
  // PDFium's 47 and our own optional four.
  EXPECT_EQ(count, 51) << syms;
  // The total alone cannot tell which name went missing, or notice one name replaced by another.
  for (const char* own : {" T KLPDF_ConcurrentTextDocuments", " T KLPDF_ConcurrentDrawDocuments",
                          " T KLPDF_FFLDrawWithPause", " T KLPDF_LoadShownTextPage"})
    EXPECT_NE(syms.find(own), std::string::npos) << own << "\n" << syms;
}

TEST(PdfiumLibrary, LoadsFromMemoryAndThroughTheBlockReader) {
  std::string bytes = read_file(fixture("three-pages.pdf"));
  // The library reads from this buffer for as long as the document is open, so bytes is declared
  // first and outlives the document.
  Doc mem(pdf().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
  ASSERT_TRUE(mem);
  EXPECT_EQ(pdf().FPDF_GetPageCount(mem.get()), 3);
  EXPECT_EQ(pdf().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));

  FileDoc file(fixture("three-pages.pdf"));
  ASSERT_TRUE(file);
  EXPECT_EQ(pdf().FPDF_GetPageCount(file.get()), 3);
  EXPECT_GT(file.reads(), 0);
  Page last(pdf().FPDF_LoadPage(file.get(), 2));
  EXPECT_TRUE(last);
  // Pages count from 0, so with three pages 2 is the last valid index and 3 the first one past the
  // end.
  EXPECT_FALSE(Page(pdf().FPDF_LoadPage(file.get(), 3)));
  EXPECT_FALSE(Page(pdf().FPDF_LoadPage(file.get(), -1)));
}

TEST(PdfiumLibrary, LoadErrorsAreReportedByKind) {
  struct Case {
    const char* what;
    std::string bytes;
    unsigned long error;
  };
  std::string encrypted = read_file(fixture("encrypted.pdf"));
  std::string pdf_bytes = read_file(fixture("letter.pdf"));
  // The last case keeps only 200 bytes: the header is there, but the cross-reference table and
  // trailer at the end of the file are gone.
  const Case cases[] = {
      {"encrypted without password", encrypted, FPDF_ERR_PASSWORD},
      {"garbage", std::string(4096, '\x5a') + "not a pdf at all", FPDF_ERR_FORMAT},
      {"truncated header only", "%PDF-1.7\n", FPDF_ERR_FORMAT},
      {"first half of a pdf", pdf_bytes.substr(0, 200), FPDF_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    Doc d(pdf().FPDF_LoadMemDocument64(c.bytes.data(), c.bytes.size(), nullptr));
    EXPECT_FALSE(d) << c.what;
    // The error is read right after the load, before another library call on this thread can
    // replace it.
    EXPECT_EQ(pdf().FPDF_GetLastError(), c.error) << c.what;
  }
  FileDoc enc(fixture("encrypted.pdf"));
  EXPECT_FALSE(enc);
  EXPECT_EQ(enc.error(), static_cast<unsigned long>(FPDF_ERR_PASSWORD));
  // Opening the same file with its password shows that the refusals above came from the missing
  // password, not from the file.
  FileDoc opened(fixture("encrypted.pdf"), "user-secret");
  EXPECT_TRUE(opened);
}

TEST(PdfiumLibrary, ABlockReaderThatFailsGivesAnErrorNotACrash) {
  FPDF_FILEACCESS access{};
  access.m_FileLen = 100000;
  // Returning 0 reports a failed read. The length promises 100000 bytes, so the loader has a
  // reason to ask for some.
  access.m_GetBlock = [](void*, unsigned long, unsigned char*, unsigned long) { return 0; };
  Doc d(pdf().FPDF_LoadCustomDocument(&access, nullptr));
  EXPECT_FALSE(d);
  EXPECT_NE(pdf().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));
  access.m_FileLen = 0;
  EXPECT_FALSE(Doc(pdf().FPDF_LoadCustomDocument(&access, nullptr)));
  EXPECT_FALSE(Doc(pdf().FPDF_LoadCustomDocument(nullptr, nullptr)));
}

TEST(PdfiumLibrary, LastErrorIsKeptPerThread) {
  std::string garbage(1000, 'x');
  Doc d(pdf().FPDF_LoadMemDocument64(garbage.data(), garbage.size(), nullptr));
  ASSERT_FALSE(d);
  // A starting value that is not an expected result proves that the thread really wrote its
  // answer.
  unsigned long other = 99;
  std::thread t([&] { other = pdf().FPDF_GetLastError(); });
  t.join();
  EXPECT_EQ(other, static_cast<unsigned long>(FPDF_ERR_SUCCESS));
  // The first thread still sees its own failure after the other thread has read a success.
  EXPECT_EQ(pdf().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));
}

TEST(PdfiumLibrary, MetaTextIsUtf16WithALengthQuery) {
  FileDoc d(fixture("letter.pdf"));
  ASSERT_TRUE(d);
  // The spaces at both ends must survive: the text is handed over untrimmed.
  EXPECT_EQ(meta(d.get(), "Title"), "  Kestrel Field Notes  ");
  // A missing entry is the empty string: just the terminator.
  EXPECT_EQ(pdf().FPDF_GetMetaText(d.get(), "NoSuchTag", nullptr, 0), 2u);
  // A buffer that is too small is left alone.
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  // The title is 23 characters, so with the terminator it needs 48 bytes, while this buffer has 8.
  // The call still returns the full size.
  unsigned long need = pdf().FPDF_GetMetaText(d.get(), "Title", small, sizeof small);
  EXPECT_GT(need, sizeof small);
  EXPECT_EQ(small[0], u'x');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(meta(d.get(), "CreationDate").rfind("D:", 0), 0u);
}

TEST(PdfiumLibrary, PageSizesArePoints) {
  FileDoc d(fixture("letter.pdf"));
  Page p(pdf().FPDF_LoadPage(d.get(), 0));
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(pdf().FPDF_GetPageWidthF(p.get()), 612.0f);
  EXPECT_FLOAT_EQ(pdf().FPDF_GetPageHeightF(p.get()), 792.0f);
}

TEST(PdfiumLibrary, FormTypeAndEnvironment) {
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  struct Case {
    const char* file;
    int type;
  } cases[] = {{"form.pdf", FORMTYPE_ACRO_FORM}, {"letter.pdf", FORMTYPE_NONE}};
  for (const Case& c : cases) {
    FileDoc d(fixture(c.file));
    ASSERT_TRUE(d) << c.file;
    EXPECT_EQ(pdf().FPDF_GetFormType(d.get()), c.type) << c.file;
    FPDF_FORMHANDLE form = pdf().FPDFDOC_InitFormFillEnvironment(d.get(), &info);
    EXPECT_NE(form, nullptr);
    // The environment is closed before the document wrapper goes out of scope, and info, declared
    // outside the loop, outlives both.
    pdf().FPDFDOC_ExitFormFillEnvironment(form);
  }
  FileDoc d(fixture("form.pdf"));
  FPDF_FORMFILLINFO bad{};
  bad.version = 3;
  EXPECT_EQ(pdf().FPDFDOC_InitFormFillEnvironment(d.get(), &bad), nullptr);
  EXPECT_EQ(pdf().FPDFDOC_InitFormFillEnvironment(d.get(), nullptr), nullptr);
}

// Rows are padded to a multiple of 4 bytes: 3 BGR pixels take 9 bytes and get a stride of 12, and
// 5 grey pixels get 8.
TEST(PdfiumLibrary, BitmapsHoldTheirFormatAndStride) {
  struct Case {
    int format, width, stride;
  } cases[] = {{FPDFBitmap_BGRA, 10, 40}, {FPDFBitmap_BGRx, 3, 12}, {FPDFBitmap_BGR, 3, 12},
               {FPDFBitmap_Gray, 5, 8}};
  for (const Case& c : cases) {
    Bitmap b(pdf().FPDFBitmap_CreateEx(c.width, 7, c.format, nullptr, 0));
    ASSERT_TRUE(b);
    EXPECT_EQ(pdf().FPDFBitmap_GetFormat(b.get()), c.format);
    EXPECT_EQ(pdf().FPDFBitmap_GetWidth(b.get()), c.width);
    EXPECT_EQ(pdf().FPDFBitmap_GetHeight(b.get()), 7);
    EXPECT_EQ(pdf().FPDFBitmap_GetStride(b.get()), c.stride);
    EXPECT_NE(pdf().FPDFBitmap_GetBuffer(b.get()), nullptr);
  }
  EXPECT_FALSE(Bitmap(pdf().FPDFBitmap_CreateEx(0, 7, FPDFBitmap_BGRA, nullptr, 0)));
  EXPECT_FALSE(Bitmap(pdf().FPDFBitmap_CreateEx(7, 7, 9, nullptr, 0)));
  // At 4 bytes a pixel one row alone would be 2^32 bytes, more than a 32-bit stride can hold, so
  // creation must fail rather than wrap to a small size.
  EXPECT_FALSE(Bitmap(pdf().FPDFBitmap_CreateEx(1 << 30, 1 << 30, FPDFBitmap_BGRA, nullptr, 0)));

  // A caller's buffer is used in place; FillRect writes B, G, R, A and clips.
  std::vector<uint8_t> mine(4 * 4 * 2, 0);
  Bitmap b(pdf().FPDFBitmap_CreateEx(4, 2, FPDFBitmap_BGRA, mine.data(), 16));
  ASSERT_TRUE(b);
  EXPECT_EQ(pdf().FPDFBitmap_GetBuffer(b.get()), mine.data());
  // Clipped to the 4 by 2 bitmap, the rectangle covers columns 2 and 3 of both rows. Pixel 0 stays
  // zero, and bytes 8 to 11 are column 2 of the first row.
  EXPECT_TRUE(pdf().FPDFBitmap_FillRect(b.get(), 2, -5, 100, 100, 0x80112233));
  EXPECT_EQ(mine[0], 0);
  EXPECT_EQ((std::vector<uint8_t>(mine.begin() + 8, mine.begin() + 12)),
            (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x80}));
  // Row 1 starts at 16, column 3 is 12 further and alpha is the fourth byte: index 31, the last in
  // the buffer.
  EXPECT_EQ(mine[16 + 12 + 3], 0x80);
}

TEST(PdfiumLibrary, NullHandlesAreHarmless) {
  const Pdfium& l = pdf();
  // The calls without a result pass simply by returning.
  l.FPDF_CloseDocument(nullptr);
  l.FPDF_ClosePage(nullptr);
  l.FPDFText_ClosePage(nullptr);
  l.FPDFBitmap_Destroy(nullptr);
  l.FPDFText_FindClose(nullptr);
  l.FPDFDOC_ExitFormFillEnvironment(nullptr);
  EXPECT_EQ(l.FPDF_GetPageCount(nullptr), 0);
  EXPECT_EQ(l.FPDF_LoadPage(nullptr, 0), nullptr);
  EXPECT_EQ(l.FPDFText_LoadPage(nullptr), nullptr);
  // -1 keeps an invalid handle distinct from a page with no characters, which gives 0.
  EXPECT_EQ(l.FPDFText_CountChars(nullptr), -1);
  EXPECT_EQ(l.FPDFBookmark_GetFirstChild(nullptr, nullptr), nullptr);
  EXPECT_EQ(l.FPDFDest_GetDestPageIndex(nullptr, nullptr), -1);
  l.FPDF_RenderPageBitmap(nullptr, nullptr, 0, 0, 10, 10, 0, 0);
}

TEST(PdfiumLibrary, DamagedFilesWriteNothingToStandardError) {
  std::string damaged = read_file(fixture("letter.pdf"));
  // Break the cross-reference offsets and part of a content stream.
  for (size_t at : {damaged.size() / 3, damaged.size() - 60})
    for (size_t k = 0; k < 40 && at + k < damaged.size(); ++k) damaged[at + k] = '#';
  std::string garbage(5000, '\x01');

  // mkstemp writes the chosen name into this array, so it must be writable.
  char path[] = "/tmp/kl-pdfium-stderr-XXXXXX";
  int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  // The copy keeps the real standard error for restoring. Redirecting descriptor 2 itself also
  // catches output that bypasses stderr's buffer. No ASSERT may stand between here and the
  // restore, since its early return would leave the redirection in place.
  int saved = dup(2);
  dup2(capture, 2);
  for (const std::string* bytes : {&damaged, &garbage}) {
    Doc d(pdf().FPDF_LoadMemDocument64(bytes->data(), bytes->size(), nullptr));
    // The damaged file may be repaired or refused; both are accepted as long as nothing is
    // printed.
    for (int i = 0; d && i < pdf().FPDF_GetPageCount(d.get()); ++i) {
      Page page(pdf().FPDF_LoadPage(d.get(), i));
      if (!page) continue;
      Bitmap bm(pdf().FPDFBitmap_CreateEx(100, 100, FPDFBitmap_BGRA, nullptr, 0));
      pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 100, 100, 0, FPDF_ANNOT);
      Text text(pdf().FPDFText_LoadPage(page.get()));
      pdf().FPDFText_CountChars(text.get());
    }
  }
  // Buffered output must reach the capture file before descriptor 2 points back to the terminal.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  off_t written = lseek(capture, 0, SEEK_END);
  close(capture);
  std::string text = read_file(path);
  unlink(path);
  EXPECT_EQ(written, 0) << text;
}

TEST(PdfiumLibrary, ThreadsTakingTurnsUnderOneLockSeeTheSameResults) {
  // The engine's use: any thread, one call at a time under a process-wide lock.
  std::mutex lock;
  // One slot per thread, sized beforehand, so no thread moves another's string. They are compared
  // only after every join.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Declared first in the round, the lock is released last, after the wrappers below have
        // closed their handles. Moving it down would let those closing calls overlap with another
        // thread.
        std::lock_guard<std::mutex> held(lock);
        FileDoc d(fixture("letter.pdf"));
        Page page(pdf().FPDF_LoadPage(d.get(), round % 2));
        Text text(pdf().FPDFText_LoadPage(page.get()));
        Bitmap bm(pdf().FPDFBitmap_CreateEx(61, 79, FPDFBitmap_BGRA, nullptr, 0));
        pdf().FPDFBitmap_FillRect(bm.get(), 0, 0, 61, 79, 0xFFFFFFFF);
        pdf().FPDF_RenderPageBitmap(bm.get(), page.get(), 0, 0, 61, 79, 0, 0x11);
        unsigned sum = 0;
        auto* buf = static_cast<const uint8_t*>(pdf().FPDFBitmap_GetBuffer(bm.get()));
        // The sum depends on byte order as well as values, and unsigned overflow wraps in a
        // defined way, so equal pixels give equal sums in every thread.
        for (int i = 0; i < 79 * pdf().FPDFBitmap_GetStride(bm.get()); ++i) sum = sum * 31 + buf[i];
        results[static_cast<size_t>(t)] += std::to_string(pdf().FPDFText_CountChars(text.get())) + ":" +
                                           std::to_string(sum) + ";";
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
}
