// The document one PDF operation works on, and the one the engine keeps for an open document.
//
// pdf_open keeps the document it loaded (with its open file, or the bytes it was read from) as
// the Document's engine state. An operation on that Document works on it, under the library
// lock, as long as the file at the document's path is still the one it was loaded from (same
// file, size, modification and change times). An operation handed no state, another
// engine's, or a changed file loads the document from its source exactly as before it had one,
// so answers and errors never depend on the state.
//
// The state is closed when the Document's last copy goes, from whatever thread that is, and
// closing takes the library lock: code that holds a Session must never let go of the last
// copy of a Document (operations are handed Documents owned by their callers, so they don't).
//
// A kept document also lends copies of itself for drawing a page beside the operation that
// holds the library lock (when the library allows different documents to be drawn at once):
// at most kMaxDrawCopies, loaded from the same source on first need and kept until the
// Document closes, each used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"

namespace kl::pdf {

struct KeptPdf;

// One operation's document: borrowed from the Document's state, or loaded for the operation
// and closed with this object (before the operation's Session ends).
class OpDoc {
 public:
  OpDoc(OpDoc&&) noexcept = default;
  OpDoc& operator=(OpDoc&&) noexcept = default;
  ~OpDoc();

  const pdfium::PdfDoc& doc() const;
  operator const pdfium::PdfDoc&() const { return doc(); }  // NOLINT: reads like a PdfDoc
  pdfium::FPDF_DOCUMENT get() const { return doc().get(); }
  pdfium::FPDF_FORMHANDLE form() const { return doc().form(); }

  // The document loaded for this operation, made the engine state of the document being
  // opened; none when it was borrowed or its file could not be identified.
  EngineDocPtr keep() &&;

  // What tells one file at a path from another, or from itself rewritten.
  struct FileId {
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  static std::optional<FileId> file_id(const std::string& path);

 private:
  friend ReaderResult<OpDoc> document_for(const pdfium::Api& api, const PdfInput& in,
                                          pdfium::Forms forms);
  OpDoc() = default;
  const pdfium::Api* api_ = nullptr;
  const KeptPdf* kept_ = nullptr;
  std::optional<pdfium::PdfDoc> own_;
  std::optional<FileId> id_;  // of the file `own_` was loaded from
  bool forms_loaded_ = false;
  DocSource src_;
};

// How many copies of one open document may be drawn on beside the library lock's holder.
inline constexpr std::size_t kMaxDrawCopies = 2;

// A copy lent for one drawing; it goes back to its document's copies when this goes.
class DrawCopy {
 public:
  DrawCopy(DrawCopy&& o) noexcept;
  DrawCopy& operator=(DrawCopy&&) = delete;
  ~DrawCopy();
  const pdfium::PdfDoc& doc() const;
  struct Slot;  // one copy of a document (pdf_document.cpp)

 private:
  friend std::optional<DrawCopy> draw_copy(const pdfium::Api& api, const PdfInput& in);
  DrawCopy(const KeptPdf* kept, Slot* slot) : kept_(kept), slot_(slot) {}
  const KeptPdf* kept_;
  Slot* slot_;
};

// A copy of the document `in` keeps, free for this thread, called without the library lock:
// one lent before, or one loaded now while there are fewer than kMaxDrawCopies. None when the
// library does not allow documents to be drawn at once, `in` has no state of this engine, its
// file is no longer the one it was loaded from, every copy is in use, or the copy does not
// load as the document did (then the caller does what it did without copies).
std::optional<DrawCopy> draw_copy(const pdfium::Api& api, const PdfInput& in);

// How many copies the state of `in` holds now (for tests).
std::size_t draw_copies(const PdfInput& in);

// The document for one operation, called under the operation's Session: the state of `in`
// when it is this engine's and still matches its file, else loaded from the source now.
// Forms::Load sets up the form-fill environment (once for a kept document).
ReaderResult<OpDoc> document_for(const pdfium::Api& api, const PdfInput& in, pdfium::Forms forms);

}  // namespace kl::pdf
