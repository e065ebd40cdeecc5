// The PDFium C interface as this engine uses it, declared from PDFium's documented
// signatures. The program never links PDFium: every function below is resolved by name
// from a shared library found at run time (pdfium_binding.hpp), so a PDFium build and our
// own Poppler-based libpdfium.so are interchangeable.
#pragma once

#include <cstddef>

namespace kl::pdfium {

// Opaque handles. Only their identity matters; the library owns what they point to.
struct DocumentObject;
struct PageObject;
struct TextPageObject;
struct BitmapObject;
struct FormObject;
struct SearchObject;
struct BookmarkObject;
struct DestObject;

using FPDF_DOCUMENT = DocumentObject*;
using FPDF_PAGE = PageObject*;
using FPDF_TEXTPAGE = TextPageObject*;
using FPDF_BITMAP = BitmapObject*;
using FPDF_FORMHANDLE = FormObject*;
using FPDF_SCHHANDLE = SearchObject*;
using FPDF_BOOKMARK = BookmarkObject*;
using FPDF_DEST = DestObject*;
using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;

// The file-access record of FPDF_LoadCustomDocument: the file length and a callback that
// copies `size` bytes at `position` into the buffer, answering non-zero on success.
struct FileAccess {
  unsigned long file_len;
  int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* param;
};

// The form-fill information record: a version number followed by callbacks (and, from
// version 2, a few more callbacks and one flag). This engine registers no callback, so the
// record is the version and a zeroed tail comfortably larger than every version's record.
struct FormFillInfo {
  int version = 2;
  void* slots[64] = {};
};

struct RectF {
  float left, top, right, bottom;
};

struct Matrix {
  float a, b, c, d, e, f;
};

// The pause object of progressive rendering: asked now and then whether to stop.
struct Pause {
  int version;  // 1
  FPDF_BOOL (*NeedToPauseNow)(Pause* self);
  void* user;
};

// Constants of the interface.
inline constexpr int kBitmapBGRA = 4;
inline constexpr int kRenderAnnotations = 0x01;
inline constexpr int kRenderReverseByteOrder = 0x10;
inline constexpr int kRenderToBeContinued = 1;
inline constexpr int kRenderDone = 2;
inline constexpr unsigned long kMatchCase = 0x1;
inline constexpr unsigned long kMatchWholeWord = 0x2;
inline constexpr int kFormTypeNone = 0;

// Signatures, one per export.
namespace sig {
using FPDF_InitLibrary = void();
using FPDF_GetLastError = unsigned long();
using FPDF_LoadMemDocument64 = FPDF_DOCUMENT(const void* data, std::size_t size,
                                             const char* password);
using FPDF_LoadCustomDocument = FPDF_DOCUMENT(FileAccess* access, const char* password);
using FPDF_CloseDocument = void(FPDF_DOCUMENT doc);
using FPDF_GetMetaText = unsigned long(FPDF_DOCUMENT doc, const char* tag, void* buffer,
                                       unsigned long buflen);
using FPDF_GetFormType = int(FPDF_DOCUMENT doc);
using FPDFDOC_InitFormFillEnvironment = FPDF_FORMHANDLE(FPDF_DOCUMENT doc, FormFillInfo* info);
using FPDFDOC_ExitFormFillEnvironment = void(FPDF_FORMHANDLE form);
using FPDF_GetPageCount = int(FPDF_DOCUMENT doc);
using FPDF_LoadPage = FPDF_PAGE(FPDF_DOCUMENT doc, int index);
using FPDF_ClosePage = void(FPDF_PAGE page);
using FPDF_GetPageWidthF = float(FPDF_PAGE page);
using FPDF_GetPageHeightF = float(FPDF_PAGE page);
using FPDFBitmap_CreateEx = FPDF_BITMAP(int width, int height, int format, void* first_scan,
                                        int stride);
using FPDFBitmap_FillRect = FPDF_BOOL(FPDF_BITMAP bitmap, int left, int top, int width,
                                      int height, FPDF_DWORD color);
using FPDFBitmap_GetBuffer = void*(FPDF_BITMAP bitmap);
using FPDFBitmap_GetFormat = int(FPDF_BITMAP bitmap);
using FPDFBitmap_GetWidth = int(FPDF_BITMAP bitmap);
using FPDFBitmap_GetHeight = int(FPDF_BITMAP bitmap);
using FPDFBitmap_GetStride = int(FPDF_BITMAP bitmap);
using FPDFBitmap_Destroy = void(FPDF_BITMAP bitmap);
using FPDF_RenderPageBitmap = void(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                   int size_x, int size_y, int rotate, int flags);
using FPDF_RenderPageBitmap_Start = int(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                         int start_y, int size_x, int size_y, int rotate,
                                         int flags, Pause* pause);
using FPDF_RenderPage_Continue = int(FPDF_PAGE page, Pause* pause);
using FPDF_RenderPage_Close = void(FPDF_PAGE page);
using FPDF_FFLDraw = void(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                          int start_y, int size_x, int size_y, int rotate, int flags);
using FPDFText_LoadPage = FPDF_TEXTPAGE(FPDF_PAGE page);
using FPDFText_ClosePage = void(FPDF_TEXTPAGE text);
using FPDFText_CountChars = int(FPDF_TEXTPAGE text);
using FPDFText_GetUnicode = unsigned int(FPDF_TEXTPAGE text, int index);
using FPDFText_GetFontSize = double(FPDF_TEXTPAGE text, int index);
using FPDFText_GetLooseCharBox = FPDF_BOOL(FPDF_TEXTPAGE text, int index, RectF* rect);
using FPDFText_GetMatrix = FPDF_BOOL(FPDF_TEXTPAGE text, int index, Matrix* matrix);
using FPDFText_CountRects = int(FPDF_TEXTPAGE text, int start, int count);
using FPDFText_GetRect = FPDF_BOOL(FPDF_TEXTPAGE text, int index, double* left, double* top,
                                   double* right, double* bottom);
using FPDFText_GetBoundedText = int(FPDF_TEXTPAGE text, double left, double top, double right,
                                    double bottom, unsigned short* buffer, int buflen);
using FPDFText_FindStart = FPDF_SCHHANDLE(FPDF_TEXTPAGE text, const unsigned short* what,
                                          unsigned long flags, int start_index);
using FPDFText_FindNext = FPDF_BOOL(FPDF_SCHHANDLE search);
using FPDFText_GetSchResultIndex = int(FPDF_SCHHANDLE search);
using FPDFText_GetSchCount = int(FPDF_SCHHANDLE search);
using FPDFText_FindClose = void(FPDF_SCHHANDLE search);
using FPDFBookmark_GetFirstChild = FPDF_BOOKMARK(FPDF_DOCUMENT doc, FPDF_BOOKMARK parent);
using FPDFBookmark_GetNextSibling = FPDF_BOOKMARK(FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark);
using FPDFBookmark_GetTitle = unsigned long(FPDF_BOOKMARK bookmark, void* buffer,
                                            unsigned long buflen);
using FPDFBookmark_GetDest = FPDF_DEST(FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark);
using FPDFDest_GetDestPageIndex = int(FPDF_DOCUMENT doc, FPDF_DEST dest);
using KLPDF_ConcurrentTextDocuments = FPDF_BOOL();
using KLPDF_ConcurrentDrawDocuments = FPDF_BOOL();
using KLPDF_LoadShownTextPage = FPDF_TEXTPAGE(FPDF_PAGE page);
using KLPDF_FFLDrawWithPause = int(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page,
                                   int start_x, int start_y, int size_x, int size_y, int rotate,
                                   int flags, Pause* pause);
}  // namespace sig

// Every export the binding resolves; a library missing any of them is refused.
#define KL_PDFIUM_EXPORTS(X)          \
  X(FPDF_InitLibrary)                 \
  X(FPDF_GetLastError)                \
  X(FPDF_LoadMemDocument64)           \
  X(FPDF_LoadCustomDocument)          \
  X(FPDF_CloseDocument)               \
  X(FPDF_GetMetaText)                 \
  X(FPDF_GetFormType)                 \
  X(FPDFDOC_InitFormFillEnvironment)  \
  X(FPDFDOC_ExitFormFillEnvironment)  \
  X(FPDF_GetPageCount)                \
  X(FPDF_LoadPage)                    \
  X(FPDF_ClosePage)                   \
  X(FPDF_GetPageWidthF)               \
  X(FPDF_GetPageHeightF)              \
  X(FPDFBitmap_CreateEx)              \
  X(FPDFBitmap_FillRect)              \
  X(FPDFBitmap_GetBuffer)             \
  X(FPDFBitmap_GetFormat)             \
  X(FPDFBitmap_GetWidth)              \
  X(FPDFBitmap_GetHeight)             \
  X(FPDFBitmap_GetStride)             \
  X(FPDFBitmap_Destroy)               \
  X(FPDF_RenderPageBitmap)            \
  X(FPDF_RenderPageBitmap_Start)      \
  X(FPDF_RenderPage_Continue)         \
  X(FPDF_RenderPage_Close)            \
  X(FPDF_FFLDraw)                     \
  X(FPDFText_LoadPage)                \
  X(FPDFText_ClosePage)               \
  X(FPDFText_CountChars)              \
  X(FPDFText_GetUnicode)              \
  X(FPDFText_GetFontSize)             \
  X(FPDFText_GetLooseCharBox)         \
  X(FPDFText_GetMatrix)               \
  X(FPDFText_CountRects)              \
  X(FPDFText_GetRect)                 \
  X(FPDFText_GetBoundedText)          \
  X(FPDFText_FindStart)               \
  X(FPDFText_FindNext)                \
  X(FPDFText_GetSchResultIndex)       \
  X(FPDFText_GetSchCount)             \
  X(FPDFText_FindClose)               \
  X(FPDFBookmark_GetFirstChild)       \
  X(FPDFBookmark_GetNextSibling)      \
  X(FPDFBookmark_GetTitle)            \
  X(FPDFBookmark_GetDest)             \
  X(FPDFDest_GetDestPageIndex)

// Exports beyond PDFium's interface that our own build of the library adds; a library
// without them is bound all the same and they stay null.
#define KL_PDFIUM_OPTIONAL_EXPORTS(X) \
  X(KLPDF_ConcurrentTextDocuments)     \
  X(KLPDF_ConcurrentDrawDocuments)     \
  X(KLPDF_FFLDrawWithPause)            \
  X(KLPDF_LoadShownTextPage)

// The resolved exports of one loaded library.
struct Api {
#define KL_PDFIUM_MEMBER(name) sig::name* name = nullptr;
  KL_PDFIUM_EXPORTS(KL_PDFIUM_MEMBER)
  KL_PDFIUM_OPTIONAL_EXPORTS(KL_PDFIUM_MEMBER)
#undef KL_PDFIUM_MEMBER
};

}  // namespace kl::pdfium
