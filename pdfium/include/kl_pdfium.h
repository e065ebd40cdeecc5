/* kl_pdfium.h: the C interface of libpdfium.so, our PDFium-compatible PDF library.
 *
 * The names, types, constants and calling conventions follow PDFium's documented C API,
 * so that a real PDFium build can take this library's place and programs written against
 * PDFium can load this one. Only the functions below are exported.
 *
 * Coordinates are PDF points with the origin at the bottom left of the page; text
 * functions produce UTF-16LE; generated line breaks are "\r\n".
 */
#ifndef KL_PDFIUM_H
#define KL_PDFIUM_H

#include <stddef.h>

#if defined(KL_PDFIUM_BUILDING)
#define FPDF_EXPORT __attribute__((visibility("default")))
#else
#define FPDF_EXPORT
#endif
#define FPDF_CALLCONV

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct kl_fpdf_document* FPDF_DOCUMENT;
typedef struct kl_fpdf_page* FPDF_PAGE;
typedef struct kl_fpdf_bitmap* FPDF_BITMAP;
typedef struct kl_fpdf_textpage* FPDF_TEXTPAGE;
typedef struct kl_fpdf_schhandle* FPDF_SCHHANDLE;
typedef struct kl_fpdf_bookmark* FPDF_BOOKMARK;
typedef struct kl_fpdf_dest* FPDF_DEST;
typedef struct kl_fpdf_form_handle* FPDF_FORMHANDLE;

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;
typedef unsigned short FPDF_WCHAR;
typedef const FPDF_WCHAR* FPDF_WIDESTRING; /* UTF-16LE, zero-terminated */

typedef struct _FS_RECTF_ {
  float left;
  float top;
  float right;
  float bottom;
} FS_RECTF;

typedef struct _FS_MATRIX_ {
  float a;
  float b;
  float c;
  float d;
  float e;
  float f;
} FS_MATRIX;

/* Block reader of FPDF_LoadCustomDocument. m_GetBlock returns non-zero on success. The
 * resources behind m_Param must stay valid until the document is closed; the record
 * itself is copied. */
typedef struct {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

/* Form-fill information. Only `version` (1 or 2) is read: this library never calls back,
 * so the callback slots are declared as plain pointers in PDFium's documented order, which
 * keeps the record's layout. Zero-initialise it and set `version`. */
typedef struct _FPDF_FORMFILLINFO {
  int version;
  void* Release;
  void* FFI_Invalidate;
  void* FFI_OutputSelectedRect;
  void* FFI_SetCursor;
  void* FFI_SetTimer;
  void* FFI_KillTimer;
  void* FFI_GetLocalTime;
  void* FFI_OnChange;
  void* FFI_GetPage;
  void* FFI_GetCurrentPage;
  void* FFI_GetRotation;
  void* FFI_ExecuteNamedAction;
  void* FFI_SetTextFieldFocus;
  void* FFI_DoURIAction;
  void* FFI_DoGoToAction;
  void* m_pJsPlatform;
  FPDF_BOOL xfa_disabled;
  void* FFI_DisplayCaret;
  void* FFI_GetCurrentPageIndex;
  void* FFI_SetCurrentPage;
  void* FFI_GotoURL;
  void* FFI_GetPageViewRect;
  void* FFI_PageEvent;
  void* FFI_PopupMenu;
  void* FFI_OpenFile;
  void* FFI_EmailTo;
  void* FFI_UploadTo;
  void* FFI_GetPlatform;
  void* FFI_GetLanguage;
  void* FFI_DownloadFromURL;
  void* FFI_PostRequestURL;
  void* FFI_PutRequestURL;
  void* FFI_OnFocusChange;
  void* FFI_DoURIActionWithKeyboardModifier;
} FPDF_FORMFILLINFO;

/* FPDF_GetLastError codes. */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* FPDF_GetFormType results. */
#define FORMTYPE_NONE 0
#define FORMTYPE_ACRO_FORM 1
#define FORMTYPE_XFA_FULL 2
#define FORMTYPE_XFA_FOREGROUND 3

/* Bitmap formats. */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

/* Render flags. */
#define FPDF_ANNOT 0x01
#define FPDF_LCD_TEXT 0x02
#define FPDF_NO_NATIVETEXT 0x04
#define FPDF_GRAYSCALE 0x08
#define FPDF_REVERSE_BYTE_ORDER 0x10
#define FPDF_CONVERT_FILL_TO_STROKE 0x20
#define FPDF_DEBUG_INFO 0x80
#define FPDF_NO_CATCH 0x100
#define FPDF_RENDER_LIMITEDIMAGECACHE 0x200
#define FPDF_RENDER_FORCEHALFTONE 0x400
#define FPDF_PRINTING 0x800
#define FPDF_RENDER_NO_SMOOTHTEXT 0x1000
#define FPDF_RENDER_NO_SMOOTHIMAGE 0x2000
#define FPDF_RENDER_NO_SMOOTHPATH 0x4000

/* Progressive rendering: the caller's pause object is asked now and then whether the
   render should stop; a stopped render answers FPDF_RENDER_TOBECONTINUED. */
typedef struct _IFSDK_PAUSE {
  int version; /* 1 */
  FPDF_BOOL (*NeedToPauseNow)(struct _IFSDK_PAUSE* pThis);
  void* user;
} IFSDK_PAUSE;

#define FPDF_RENDER_READY 0
#define FPDF_RENDER_TOBECONTINUED 1
#define FPDF_RENDER_DONE 2
#define FPDF_RENDER_FAILED 3

/* Search flags. */
#define FPDF_MATCHCASE 0x00000001
#define FPDF_MATCHWHOLEWORD 0x00000002
#define FPDF_CONSECUTIVE 0x00000004

/* Library and documents. */
FPDF_EXPORT void FPDF_CALLCONV FPDF_InitLibrary(void);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetLastError(void);
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                               FPDF_BYTESTRING password);
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                                FPDF_BYTESTRING password);
FPDF_EXPORT void FPDF_CALLCONV FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetPageCount(FPDF_DOCUMENT document);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag,
                                                         void* buffer, unsigned long buflen);
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetFormType(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_FORMHANDLE FPDF_CALLCONV
FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo);
FPDF_EXPORT void FPDF_CALLCONV FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
FPDF_EXPORT void FPDF_CALLCONV FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                                            int start_x, int start_y, int size_x, int size_y,
                                            int rotate, int flags);

/* Pages and bitmaps. */
FPDF_EXPORT FPDF_PAGE FPDF_CALLCONV FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_CALLCONV FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageHeightF(FPDF_PAGE page);
FPDF_EXPORT void FPDF_CALLCONV FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                                     int start_y, int size_x, int size_y,
                                                     int rotate, int flags);
FPDF_EXPORT int FPDF_CALLCONV FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page,
                                                          int start_x, int start_y, int size_x,
                                                          int size_y, int rotate, int flags,
                                                          IFSDK_PAUSE* pause);
FPDF_EXPORT int FPDF_CALLCONV FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause);
FPDF_EXPORT void FPDF_CALLCONV FPDF_RenderPage_Close(FPDF_PAGE page);
FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFBitmap_CreateEx(int width, int height, int format,
                                                          void* first_scan, int stride);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top,
                                                        int width, int height, FPDF_DWORD color);
FPDF_EXPORT void* FPDF_CALLCONV FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT void FPDF_CALLCONV FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

/* Text and search. */
FPDF_EXPORT FPDF_TEXTPAGE FPDF_CALLCONV FPDFText_LoadPage(FPDF_PAGE page);
FPDF_EXPORT void FPDF_CALLCONV FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountChars(FPDF_TEXTPAGE text_page);
FPDF_EXPORT unsigned int FPDF_CALLCONV FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index,
                                                             FS_RECTF* rect);
FPDF_EXPORT double FPDF_CALLCONV FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetMatrix(FPDF_TEXTPAGE text_page, int index,
                                                       FS_MATRIX* matrix);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index,
                                                     double* left, double* top, double* right,
                                                     double* bottom);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left,
                                                      double top, double right, double bottom,
                                                      unsigned short* buffer, int buflen);
FPDF_EXPORT FPDF_SCHHANDLE FPDF_CALLCONV FPDFText_FindStart(FPDF_TEXTPAGE text_page,
                                                            FPDF_WIDESTRING findwhat,
                                                            unsigned long flags, int start_index);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_FindNext(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchCount(FPDF_SCHHANDLE handle);
FPDF_EXPORT void FPDF_CALLCONV FPDFText_FindClose(FPDF_SCHHANDLE handle);

/* Not part of PDFium's interface (callers look it up as optional): non-zero when documents
 * loaded one after the other may then have their pages and text pages loaded, read and
 * searched on different threads at the same time, one thread per document. Everything else
 * keeps PDFium's rule of one call at a time. */
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV KLPDF_ConcurrentTextDocuments(void);

/* Not part of PDFium's interface (callers look it up as optional): non-zero when different
 * documents may be worked on from different threads at the same time, one thread per
 * document at a time: loaded, their pages loaded, drawn (form fields too) and closed, each
 * thread with bitmaps of its own. Two calls on one document, or on handles opened from it,
 * still never run at once. */
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV KLPDF_ConcurrentDrawDocuments(void);

/* Not part of PDFium's interface (callers look it up as optional): FPDF_FFLDraw under a pause
 * object, as FPDF_RenderPageBitmap_Start takes one. Answers FPDF_RENDER_DONE when the form
 * fields are drawn (or there are none), FPDF_RENDER_TOBECONTINUED when the pause asked to
 * stop first (the bitmap is then left as it was), FPDF_RENDER_FAILED otherwise. */
FPDF_EXPORT int FPDF_CALLCONV KLPDF_FFLDrawWithPause(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap,
                                                     FPDF_PAGE page, int start_x, int start_y,
                                                     int size_x, int size_y, int rotate,
                                                     int flags, IFSDK_PAUSE* pause);

/* Not part of PDFium's interface (callers look it up as optional): FPDFText_LoadPage with the
 * text of the annotations the page shows (form-field appearances, stamps, free text) read
 * together with its content, in the order and with the boxes pdftotext gives them. A page
 * whose only words are a button's caption has them here; FPDFText_LoadPage has none. */
FPDF_EXPORT FPDF_TEXTPAGE FPDF_CALLCONV KLPDF_LoadShownTextPage(FPDF_PAGE page);

/* Outline. */
FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document,
                                                                   FPDF_BOOKMARK bookmark);
FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document,
                                                                    FPDF_BOOKMARK bookmark);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer,
                                                              unsigned long buflen);
FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFBookmark_GetDest(FPDF_DOCUMENT document,
                                                         FPDF_BOOKMARK bookmark);
FPDF_EXPORT int FPDF_CALLCONV FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest);

#ifdef __cplusplus
}
#endif

#endif /* KL_PDFIUM_H */
