// The one process-wide lock around every call into PDFium, the library bound under it, and
// the documents, pages and other handles opened during one operation.
//
// Every PDF operation starts a Session: it takes the lock (held for the whole operation, so
// no two PDFium calls ever run at once, but for the calls on other documents that the
// library's concurrency exports allow), binds the library if it is not bound yet, and loads
// the document from its source. All handles are closed by their owners before the session
// releases the lock, on every path.
//
// What disables the engine for the rest of the process: only a broken library. The library
// counts as broken when a C++ exception unwinds out of one of its calls (its internal state is
// then unknown). A library that cannot be found or bound disables nothing: the next operation
// searches again. Failures of one document or page (not a PDF, encrypted, page out of range,
// bitmap too large, PNG encoding) end that operation only. An exception raised by the engine's
// own code between library calls closes every handle on the way out, leaves the library usable
// and reaches the caller as the bug it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/reader_error.hpp"
#include "reader/engine/pdf/pdfium_api.hpp"

namespace kl::pdfium {

inline constexpr std::string_view kBrokenLockMessage =
    "PDF 引擎锁已失效（此前有线程在 PDFium 调用中 panic）";

// Marks the library broken. Public for the call guard below (and for tests).
void mark_library_broken();
bool library_broken();

// Calls one library function. An exception unwinding out of the call marks the library broken.
template <typename R, typename... P, typename... A>
R call(R (*fn)(P...), A&&... args) {
  struct Guard {
    int before = std::uncaught_exceptions();
    ~Guard() {
      if (std::uncaught_exceptions() > before) mark_library_broken();
    }
  } guard;
  return fn(std::forward<A>(args)...);
}

// Holds the library lock for the time of one operation.
class Session {
 public:
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  const Api& api() const { return *api_; }

  // For long operations, between two of their steps while they hold no page or text page:
  // when other operations wait for the lock, it is handed over to the first of them and taken
  // back once that one has ended (or after a short while, should none have taken it). The
  // operation's own documents stay as they are; nothing else may use them meanwhile.
  void let_waiting_operations_in();

 private:
  friend struct SessionStart;  // pdfium_slot.cpp
  Session(std::unique_lock<std::mutex> lock, const Api* api)
      : lock_(std::move(lock)), api_(api) {}
  std::unique_lock<std::mutex> lock_;
  const Api* api_;
};

// Steps 1 and 2 of every operation: the lock, and the library bound (searched for now when no
// binding is stored yet). Fails with the broken-lock error or "PDF 引擎不可用".
ReaderResult<Session> begin_session();

// begin_session without the wait: nothing when another operation holds the lock now.
std::optional<ReaderResult<Session>> try_begin_session();

// The bound library, for the calls the library allows outside the lock (on documents no other
// thread works on, when its concurrency exports say so); null while none is bound or once it
// is broken.
const Api* bound_api();

// The advice that follows the search's own text in the "PDF 引擎不可用" message.
std::string unavailable_message(const std::string& load_error);

// A handle closed by the given library function when its owner goes away.
template <typename H>
class Owned {
 public:
  Owned() = default;
  Owned(H handle, void (*close)(H)) : h_(handle), close_(close) {}
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, nullptr)), close_(o.close_) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
      close_ = o.close_;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  void reset() {
    if (h_) call(close_, std::exchange(h_, nullptr));
  }
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_ = nullptr;
  void (*close_)(H) = nullptr;
};

// Where a document is read from: a file read on demand, or bytes held in memory (an entry read
// out of an archive).
struct PdfSource {
  std::string path;
  const std::uint8_t* data = nullptr;  // null: read the file at `path`
  std::size_t size = 0;
};

struct FileReader;  // the open file behind a file source

// Whether a load sets up the form-fill environment. Only drawing uses it, and asking for the
// form type can mean looking at every page, so the other operations leave it out.
enum class Forms { Skip, Load };

// One loaded document with its form-fill environment and, for a file source, its open file.
class PdfDoc {
 public:
  PdfDoc(PdfDoc&&) noexcept;
  PdfDoc& operator=(PdfDoc&&) noexcept;
  ~PdfDoc();
  FPDF_DOCUMENT get() const { return doc_.get(); }
  FPDF_FORMHANDLE form() const { return form_.get(); }

 private:
  friend ReaderResult<PdfDoc> load_document(const Api& api, const PdfSource& src, Forms forms);
  friend void load_forms(const Api& api, PdfDoc& doc);
  PdfDoc();
  std::unique_ptr<FileReader> file_;  // outlives the document (declared first, destroyed last)
  Owned<FPDF_DOCUMENT> doc_;
  Owned<FPDF_FORMHANDLE> form_;
};

// Loads the document (no password; an encrypted PDF fails to load).
ReaderResult<PdfDoc> load_document(const Api& api, const PdfSource& src, Forms forms);
// Sets up the form-fill environment of a document loaded with Forms::Skip, as Forms::Load
// would have (kept only when the document has a form). Call it once per document.
void load_forms(const Api& api, PdfDoc& doc);


using Page = Owned<FPDF_PAGE>;
using TextPage = Owned<FPDF_TEXTPAGE>;

// The page count as the library reports it (0 for a negative answer). The library's page
// index is an int and the reader's page numbers are 32-bit, so every page of any document
// the library can count is reachable.
int page_count(const Api& api, const PdfDoc& doc);

Page load_page(const Api& api, const PdfDoc& doc, int index);
// The text a reader sees on the page: its content and the text of the annotations drawn
// over it (a form field's value, a button's caption), as pdftotext reads a page; with
// `content_only`, or from a library without that export, the page's content alone.
TextPage load_text_page(const Api& api, const Page& page, bool content_only = false);

// A library error code as text for the messages that end in "{}".
std::string last_error_text(const Api& api);

// UTF-16 code units to UTF-8: the lenient form turns unpaired surrogates into U+FFFD, the
// strict form gives nothing for them.
std::string utf16_to_utf8(std::span<const unsigned short> units);
std::optional<std::string> utf16_to_utf8_strict(std::span<const unsigned short> units);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kl::pdfium
