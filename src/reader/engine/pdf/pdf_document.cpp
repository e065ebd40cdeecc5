#include "reader/engine/pdf/pdf_document.hpp"

#include <sys/stat.h>

#include "reader/engine/pdf/pdf_common.hpp"

namespace kl::pdf {

// The engine state of an open PDF. Its members are used only under the library lock.
struct KeptPdf final : EngineDoc {
  KeptPdf(pdfium::PdfDoc d, bool forms, DocSource s, std::optional<OpDoc::FileId> i)
      : doc(std::move(d)), forms_loaded(forms), src(std::move(s)), id(i) {}
  ~KeptPdf() override;

  mutable pdfium::PdfDoc doc;
  mutable bool forms_loaded;
  DocSource src;  // keeps in-memory bytes alive while the library reads them
  std::optional<OpDoc::FileId> id;
};

KeptPdf::~KeptPdf() {
  auto session = pdfium::begin_session();
  if (!session) {
    // A library that has failed is never called again: the document is left to the process.
    new pdfium::PdfDoc(std::move(doc));
    return;
  }
  pdfium::PdfDoc closing(std::move(doc));
}

OpDoc::~OpDoc() = default;

const pdfium::PdfDoc& OpDoc::doc() const {
  return own_ ? *own_ : kept_->doc;
}

std::optional<OpDoc::FileId> OpDoc::file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{
      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
      static_cast<long long>(st.st_size),         static_cast<long long>(st.st_mtim.tv_sec),
      static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
      static_cast<long long>(st.st_ctim.tv_nsec)};
}

EngineDocPtr OpDoc::keep() && {
  if (!own_ || (!src_.data && !id_)) return nullptr;
  auto kept =
      std::make_shared<const KeptPdf>(std::move(*own_), forms_loaded_, std::move(src_), id_);
  own_.reset();
  return kept;
}

ReaderResult<OpDoc> document_for(const pdfium::Api& api, const PdfInput& in, pdfium::Forms forms) {
  OpDoc op;
  if (const auto* kept = dynamic_cast<const KeptPdf*>(in.state)) {
    const bool same = kept->src.file.path == in.src.file.path && kept->src.data == in.src.data &&
                      (in.src.data || OpDoc::file_id(in.src.file.path) == kept->id);
    if (same) {
      if (forms == pdfium::Forms::Load && !kept->forms_loaded) {
        pdfium::load_forms(api, kept->doc);
        kept->forms_loaded = true;
      }
      op.kept_ = kept;
      return op;
    }
  }
  if (!in.src.data) op.id_ = OpDoc::file_id(in.src.file.path);
  auto loaded = pdfium::load_document(api, pdf_source(in.src), forms);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  op.own_.emplace(std::move(*loaded));
  op.forms_loaded_ = forms == pdfium::Forms::Load;
  op.src_ = in.src;
  return op;
}

}  // namespace kl::pdf
