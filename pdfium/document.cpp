// Library set-up, documents, metadata, form environments and pages.
#include "pdfium/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fontconfig/fontconfig.h>

#include <GfxState.h>
#include <PDFDoc.h>

namespace klpdf {

// PDFium keeps its last error per thread on Windows and per process elsewhere. Per
// thread is the safer of the two: a failed load on one thread can never be read as the
// result of another thread's load, with or without the caller's own lock.
static thread_local unsigned long g_last_error = FPDF_ERR_SUCCESS;

void set_last_error(unsigned long code) { g_last_error = code; }

static void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The smallest complete PDF, built with exact cross-reference offsets.
static std::string tiny_pdf() {
  const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (int i = 0; i < 3; ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Fontconfig reads its configuration and font caches the first time a page draws text in
// a font the file does not embed, which made the first page of a process tens of
// milliseconds slower than the next. A thread started with the library does that work
// while the caller opens its document; drawing waits for it. Fontconfig is thread-safe,
// and the thread touches nothing else.
static std::thread& font_thread() {
  // Never destroyed: a std::thread still joinable when destroyed ends the process.
  static std::thread* t = new std::thread;
  return *t;
}
static std::once_flag g_fonts_joined;

void fonts_ready() {
  library_init();
  std::call_once(g_fonts_joined, [] {
    if (font_thread().joinable()) font_thread().join();
  });
}

// Once per process, whoever calls first (every entry point that can load a document):
// - Poppler reports every oddity of a damaged file through GLib's log under its own
//   domain; a bad file must not flood the host program's standard error.
// - Poppler drops its global parameters (character maps, font lists, Unicode tables) when
//   its last document closes. A caller that opens a document for every operation would
//   rebuild them every time, which costs far more than the operation; one tiny document
//   held for the life of the process keeps them, much as PDFium's own initialisation
//   keeps its globals until FPDF_DestroyLibrary.
void library_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      font_thread() = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
      // No thread to be had: the first drawing sets fontconfig up itself.
    }
    g_log_set_handler("Poppler",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                  G_LOG_FLAG_RECURSION),
                      drop_log, nullptr);
    static const std::string keep_bytes = tiny_pdf();
    GBytes* bytes = g_bytes_new_static(keep_bytes.data(), keep_bytes.size());
    static PopplerDocument* keep_alive = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    (void)keep_alive;
    g_bytes_unref(bytes);
    // Poppler sets its colour-management profiles up, unguarded, in the first graphics
    // state it makes; made here, once, no two text pages laid out at once can race on them.
    PDFRectangle box(0, 0, 1, 1);
    GfxState warm(72, 72, &box, 0, false);
  });
}

static unsigned long error_from_gerror(const GError* err) {
  if (!err) return FPDF_ERR_UNKNOWN;
  if (err->domain == POPPLER_ERROR) {
    switch (err->code) {
      case POPPLER_ERROR_ENCRYPTED:
        return FPDF_ERR_PASSWORD;
      case POPPLER_ERROR_OPEN_FILE:
        return FPDF_ERR_FILE;
      default:
        return FPDF_ERR_FORMAT;
    }
  }
  if (err->domain == G_IO_ERROR) return FPDF_ERR_FILE;
  return FPDF_ERR_FORMAT;
}

static FPDF_DOCUMENT finish_load(PopplerDocument* pdoc, GError* err, GBytes* bytes,
                                  FPDF_BYTESTRING password,
                                  const FPDF_FILEACCESS* access = nullptr) {
  if (!pdoc) {
    set_last_error(error_from_gerror(err));
    if (err) g_error_free(err);
    if (bytes) g_bytes_unref(bytes);
    return nullptr;
  }
  auto* d = new kl_fpdf_document;
  d->doc = pdoc;
  d->bytes = bytes;
  if (access) d->access = std::make_unique<FPDF_FILEACCESS>(*access);
  if (password) d->password = password;
  d->page_count = poppler_document_get_n_pages(pdoc);
  if (d->page_count < 0) d->page_count = 0;
  set_last_error(FPDF_ERR_SUCCESS);
  return d;
}

}  // namespace klpdf

using namespace klpdf;

extern "C" {

FPDF_EXPORT void FPDF_InitLibrary(void) { library_init(); }

FPDF_EXPORT unsigned long FPDF_GetLastError(void) { return g_last_error; }

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                 FPDF_BYTESTRING password) {
  library_init();
  if (!data_buf || size == 0) {
    set_last_error(FPDF_ERR_FORMAT);
    return nullptr;
  }
  // The caller keeps the buffer alive until FPDF_CloseDocument, as PDFium requires.
  GBytes* bytes = g_bytes_new_static(data_buf, size);
  GError* err = nullptr;
  PopplerDocument* pdoc = poppler_document_new_from_bytes(bytes, password, &err);
  return finish_load(pdoc, err, bytes, password);
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                  FPDF_BYTESTRING password) {
  library_init();
  if (!pFileAccess || !pFileAccess->m_GetBlock) {
    set_last_error(FPDF_ERR_FILE);
    return nullptr;
  }
  if (pFileAccess->m_FileLen == 0) {
    set_last_error(FPDF_ERR_FORMAT);
    return nullptr;
  }
  GInputStream* stream = file_access_stream_new(*pFileAccess);
  GError* err = nullptr;
  PopplerDocument* pdoc = poppler_document_new_from_stream(
      stream, static_cast<goffset>(pFileAccess->m_FileLen), password, nullptr, &err);
  g_object_unref(stream);  // the document keeps its own reference
  return finish_load(pdoc, err, nullptr, password, pFileAccess);
}

FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  if (!document) return;
  if (document->form) document->form->doc = nullptr;  // a later Exit stays harmless
  core_doc_free(document->core);
  g_object_unref(document->doc);
  if (document->bytes) g_bytes_unref(document->bytes);
  delete document;
}

FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  return document ? document->page_count : 0;
}

}  // extern "C"

namespace {

// The raw PDF date form, D:YYYYMMDDHHmmSS+HH'mm', rebuilt from the parsed date.
std::string pdf_date(GDateTime* dt) {
  if (!dt) return {};
  gchar* base = g_date_time_format(dt, "D:%Y%m%d%H%M%S");
  std::string s = base ? base : "";
  g_free(base);
  GTimeSpan off = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
  if (off == 0) {
    s += "Z";
  } else {
    char tz[16];
    long a = off < 0 ? -off : off;
    std::snprintf(tz, sizeof tz, "%c%02ld'%02ld'", off < 0 ? '-' : '+', a / 60, a % 60);
    s += tz;
  }
  g_date_time_unref(dt);
  return s;
}

std::string meta_utf8(PopplerDocument* doc, const char* tag) {
  gchar* v = nullptr;
  if (!std::strcmp(tag, "Title")) v = poppler_document_get_title(doc);
  else if (!std::strcmp(tag, "Author")) v = poppler_document_get_author(doc);
  else if (!std::strcmp(tag, "Subject")) v = poppler_document_get_subject(doc);
  else if (!std::strcmp(tag, "Keywords")) v = poppler_document_get_keywords(doc);
  else if (!std::strcmp(tag, "Creator")) v = poppler_document_get_creator(doc);
  else if (!std::strcmp(tag, "Producer")) v = poppler_document_get_producer(doc);
  else if (!std::strcmp(tag, "CreationDate"))
    return pdf_date(poppler_document_get_creation_date_time(doc));
  else if (!std::strcmp(tag, "ModDate"))
    return pdf_date(poppler_document_get_modification_date_time(doc));
  std::string s = v ? v : "";
  g_free(v);
  return s;
}

}  // namespace

// UTF-16LE with a terminating zero unit; the return value is the byte count including it.
// A buffer that is missing or too small is left untouched, as PDFium does.
unsigned long klpdf_copy_utf16(const std::u16string& s, void* buffer, unsigned long buflen) {
  unsigned long need = (s.size() + 1) * 2;
  if (buffer && buflen >= need) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < s.size(); ++i) {
      out[2 * i] = static_cast<unsigned char>(s[i] & 0xff);
      out[2 * i + 1] = static_cast<unsigned char>(s[i] >> 8);
    }
    out[need - 2] = 0;
    out[need - 1] = 0;
  }
  return need;
}

std::u16string klpdf_utf8_to_utf16(const std::string& s) {
  std::u16string out;
  glong n = 0;
  gunichar2* u = g_utf8_to_utf16(s.c_str(), static_cast<glong>(s.size()), nullptr, &n, nullptr);
  if (u) {
    out.assign(reinterpret_cast<const char16_t*>(u), static_cast<size_t>(n));
    g_free(u);
  }
  return out;
}

extern "C" {

FPDF_EXPORT unsigned long FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag,
                                           void* buffer, unsigned long buflen) {
  if (!document || !tag) return 0;
  return klpdf_copy_utf16(klpdf_utf8_to_utf16(meta_utf8(document->doc, tag)), buffer, buflen);
}

// An interactive form shows itself by widget annotations; the first page that has one
// answers the question, so a form document is usually decided on its first page.
FPDF_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document) {
  if (!document) return -1;
  if (document->form_type >= 0) return document->form_type;
  int type = FORMTYPE_NONE;
  for (int i = 0; i < document->page_count && type == FORMTYPE_NONE; ++i) {
    PopplerPage* p = poppler_document_get_page(document->doc, i);
    if (!p) continue;
    GList* fields = poppler_page_get_form_field_mapping(p);
    if (fields) type = FORMTYPE_ACRO_FORM;
    poppler_page_free_form_field_mapping(fields);
    g_object_unref(p);
  }
  document->form_type = type;
  return type;
}

FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                            FPDF_FORMFILLINFO* formInfo) {
  if (!document || !formInfo || formInfo->version < 1 || formInfo->version > 2) return nullptr;
  if (document->form) return nullptr;  // one environment per document
  auto* h = new kl_fpdf_form_handle;
  h->doc = document;
  document->form = h;
  return h;
}

FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle) {
  if (!hHandle) return;
  if (hHandle->doc && hHandle->doc->form == hHandle) hHandle->doc->form = nullptr;
  delete hHandle;
}

// A page the page tree lists but Poppler cannot read (an object that is not a page
// dictionary) is refused with FPDF_ERR_PAGE; poppler-glib would hand out an empty page of
// size 0 for it, and drawing or reading that gives nothing and no reason.
FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  if (!document || page_index < 0 || page_index >= document->page_count) return nullptr;
  PDFDoc* core = core_doc(document);
  if (core && !core->getPage(page_index + 1)) {
    set_last_error(FPDF_ERR_PAGE);
    return nullptr;
  }
  PopplerPage* p = poppler_document_get_page(document->doc, page_index);
  if (!p) {
    set_last_error(FPDF_ERR_PAGE);
    return nullptr;
  }
  auto* page = new kl_fpdf_page;
  page->doc = document;
  page->page = p;
  page->index = page_index;
  poppler_page_get_size(p, &page->width, &page->height);
  PopplerRectangle crop{};
  poppler_page_get_crop_box(p, &crop);
  double cw = crop.x2 - crop.x1, ch = crop.y2 - crop.y1;
  if (std::abs(cw - page->width) < 0.01 && std::abs(ch - page->height) < 0.01) {
    page->origin_x = std::min(crop.x1, crop.x2);
    page->origin_y = std::min(crop.y1, crop.y2);
  }
  if (!(page->width > 0) || !(page->height > 0)) {
    FPDF_ClosePage(page);
    set_last_error(FPDF_ERR_PAGE);
    return nullptr;
  }
  return page;
}

FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page) {
  if (!page) return;
  g_object_unref(page->page);
  delete page;
}

FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
  return page ? static_cast<float>(page->width) : 0.0f;
}

FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
  return page ? static_cast<float>(page->height) : 0.0f;
}

}  // extern "C"
