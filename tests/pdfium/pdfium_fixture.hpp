// Shared helpers of the libpdfium tests: the library bound by dlopen/dlsym exactly as the
// PDF engine binds it, fixture paths, running the Poppler and qpdf command-line tools, and
// small wrappers that close what they open.
#pragma once

#include "pdfium/include/kl_pdfium.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define KL_PDFIUM_FUNCTIONS(X)                                                          \
  X(FPDF_InitLibrary) X(FPDF_LoadMemDocument64) X(FPDF_LoadCustomDocument)              \
  X(FPDF_CloseDocument) X(FPDF_GetPageCount) X(FPDF_GetMetaText) X(FPDF_GetFormType)    \
  X(FPDFDOC_InitFormFillEnvironment) X(FPDFDOC_ExitFormFillEnvironment) X(FPDF_FFLDraw) \
  X(FPDF_GetLastError) X(FPDF_LoadPage) X(FPDF_ClosePage) X(FPDF_GetPageWidthF)         \
  X(FPDF_GetPageHeightF) X(FPDF_RenderPageBitmap) X(FPDFBitmap_CreateEx)                \
  X(FPDFBitmap_FillRect) X(FPDFBitmap_GetBuffer) X(FPDFBitmap_GetFormat)                \
  X(FPDFBitmap_GetWidth) X(FPDFBitmap_GetHeight) X(FPDFBitmap_GetStride)                \
  X(FPDFBitmap_Destroy) X(FPDFText_LoadPage) X(FPDFText_ClosePage) X(FPDFText_CountChars) \
  X(FPDFText_GetUnicode) X(FPDFText_GetLooseCharBox) X(FPDFText_GetFontSize)            \
  X(FPDFText_GetMatrix) X(FPDFText_CountRects) X(FPDFText_GetRect)                      \
  X(FPDFText_GetBoundedText) X(FPDFText_FindStart) X(FPDFText_FindNext)                 \
  X(FPDFText_GetSchResultIndex) X(FPDFText_GetSchCount) X(FPDFText_FindClose)           \
  X(FPDFBookmark_GetFirstChild) X(FPDFBookmark_GetNextSibling) X(FPDFBookmark_GetTitle) \
  X(FPDFBookmark_GetDest) X(FPDFDest_GetDestPageIndex) X(FPDF_RenderPageBitmap_Start)    \
  X(FPDF_RenderPage_Continue) X(FPDF_RenderPage_Close) X(KLPDF_LoadShownTextPage)

namespace kltest {

struct Pdfium {
  void* handle = nullptr;
  std::vector<std::string> missing;  // names dlsym could not resolve
#define KL_DECLARE(name) decltype(&::name) name = nullptr;
  KL_PDFIUM_FUNCTIONS(KL_DECLARE)
#undef KL_DECLARE
};

// Bound once per process; FPDF_InitLibrary has run.
const Pdfium& pdf();

// <fixtures>/pdf/<name>; the fixture generator is run first when its files are missing.
std::string fixture(const std::string& name);

// <fixtures>/pdf-torture/<name>: pages that once hung, blew up or answered wrongly.
std::string torture(const std::string& name);

// Runs argv (no shell) and returns its standard output; exit status in *status.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);

std::string read_file(const std::string& path);

struct DocCloser {
  void operator()(kl_fpdf_document* d) const { pdf().FPDF_CloseDocument(d); }
};
struct PageCloser {
  void operator()(kl_fpdf_page* p) const { pdf().FPDF_ClosePage(p); }
};
struct TextCloser {
  void operator()(kl_fpdf_textpage* t) const { pdf().FPDFText_ClosePage(t); }
};
struct BitmapCloser {
  void operator()(kl_fpdf_bitmap* b) const { pdf().FPDFBitmap_Destroy(b); }
};
using Doc = std::unique_ptr<kl_fpdf_document, DocCloser>;
using Page = std::unique_ptr<kl_fpdf_page, PageCloser>;
using Text = std::unique_ptr<kl_fpdf_textpage, TextCloser>;
using Bitmap = std::unique_ptr<kl_fpdf_bitmap, BitmapCloser>;

// A file opened through FPDF_LoadCustomDocument with a pread block reader, as the engine
// opens files. The file descriptor lives as long as the object.
class FileDoc {
 public:
  explicit FileDoc(const std::string& path, const char* password = nullptr);
  ~FileDoc();
  FileDoc(const FileDoc&) = delete;
  FileDoc& operator=(const FileDoc&) = delete;
  FPDF_DOCUMENT get() const { return doc_.get(); }
  explicit operator bool() const { return static_cast<bool>(doc_); }
  unsigned long error() const { return error_; }
  int reads() const { return reads_; }
  unsigned long long bytes_read() const { return bytes_read_; }

 private:
  static int get_block(void* param, unsigned long pos, unsigned char* buf, unsigned long size);
  int fd_ = -1;
  int reads_ = 0;
  unsigned long long bytes_read_ = 0;
  unsigned long error_ = 0;
  FPDF_FILEACCESS access_{};
  Doc doc_;
};

std::string utf16_to_utf8(const std::u16string& s);
std::u16string utf8_to_utf16(const std::string& s);

// Text of a whole page through FPDFText_GetBoundedText (length query, then the read).
std::u16string bounded_text(FPDF_TEXTPAGE text, double left, double top, double right,
                            double bottom);

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// A binary PPM (P6) as pdftoppm writes it.
Image parse_ppm(const std::string& data);

}  // namespace kltest
