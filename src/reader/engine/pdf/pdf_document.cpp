#include "reader/engine/pdf/pdf_document.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "reader/engine/pdf/pdf_common.hpp"

namespace kl::pdf {

struct DrawCopy::Slot {
  std::optional<pdfium::PdfDoc> doc;  // empty while it loads
  bool busy = true;
};

// The engine state of an open PDF. Its members are used only under the library lock, but for
// the copies, which have their own lock.
struct KeptPdf final : EngineDoc {
  KeptPdf(pdfium::PdfDoc d, bool forms, DocSource s, std::optional<OpDoc::FileId> i)
      : doc(std::move(d)), forms_loaded(forms), src(std::move(s)), id(i) {}
  ~KeptPdf() override;

  mutable pdfium::PdfDoc doc;
  mutable bool forms_loaded;
  DocSource src;  // keeps in-memory bytes alive while the library reads them
  std::optional<OpDoc::FileId> id;
  int pages = -1;  // the page count, set when kept

  mutable std::mutex copies_mutex;
  // A copy in use is never dropped: the Document it belongs to outlives every operation.
  mutable std::vector<std::unique_ptr<DrawCopy::Slot>> copies;
};

KeptPdf::~KeptPdf() {
  auto session = pdfium::begin_session();
  if (!session) {
    // A library that has failed is never called again: the documents are left to the process.
    new pdfium::PdfDoc(std::move(doc));
    for (auto& c : copies)
      if (c->doc) new pdfium::PdfDoc(std::move(*c->doc));
    return;
  }
  copies.clear();
  pdfium::PdfDoc closing(std::move(doc));
}

DrawCopy::DrawCopy(DrawCopy&& o) noexcept
    : kept_(std::exchange(o.kept_, nullptr)), slot_(std::exchange(o.slot_, nullptr)) {}

DrawCopy::~DrawCopy() {
  if (!slot_) return;
  std::lock_guard lock(kept_->copies_mutex);
  slot_->busy = false;
}

const pdfium::PdfDoc& DrawCopy::doc() const { return *slot_->doc; }

std::optional<DrawCopy> draw_copy(const pdfium::Api& api, const PdfInput& in) {
  if (!api.KLPDF_ConcurrentDrawDocuments || !pdfium::call(api.KLPDF_ConcurrentDrawDocuments))
    return std::nullopt;
  const auto* kept = dynamic_cast<const KeptPdf*>(in.state);
  if (!kept || kept->pages <= 0 || kept->src.file.path != in.src.file.path ||
      kept->src.data != in.src.data)
    return std::nullopt;
  const auto unchanged = [&] { return in.src.data || OpDoc::file_id(in.src.file.path) == kept->id; };
  if (!unchanged()) return std::nullopt;
  DrawCopy::Slot* slot = nullptr;
  {
    std::lock_guard lock(kept->copies_mutex);
    for (auto& c : kept->copies) {
      if (!c->busy && c->doc) {
        c->busy = true;
        return DrawCopy(kept, c.get());
      }
    }
    if (kept->copies.size() >= kMaxDrawCopies) return std::nullopt;
    slot = kept->copies.emplace_back(std::make_unique<DrawCopy::Slot>()).get();
  }
  // Loaded outside the copies' lock: other threads may take the other copies meanwhile.
  auto loaded = pdfium::load_document(api, pdf_source(kept->src), pdfium::Forms::Load);
  const bool same = loaded && pdfium::page_count(api, *loaded) == kept->pages && unchanged();
  if (!same) {
    // Its slot goes (not kept empty), so a later call tries again.
    std::optional<pdfium::PdfDoc> dropped;
    if (loaded) dropped.emplace(std::move(*loaded));
    std::lock_guard lock(kept->copies_mutex);
    std::erase_if(kept->copies, [&](const auto& c) { return c.get() == slot; });
    return std::nullopt;
  }
  std::lock_guard lock(kept->copies_mutex);
  slot->doc.emplace(std::move(*loaded));
  return DrawCopy(kept, slot);
}

std::size_t draw_copies(const PdfInput& in) {
  const auto* kept = dynamic_cast<const KeptPdf*>(in.state);
  if (!kept) return 0;
  std::lock_guard lock(kept->copies_mutex);
  return kept->copies.size();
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
  auto kept = std::make_shared<KeptPdf>(std::move(*own_), forms_loaded_, std::move(src_), id_);
  own_.reset();
  kept->pages = pdfium::page_count(*api_, kept->doc);
  return kept;
}

ReaderResult<OpDoc> document_for(const pdfium::Api& api, const PdfInput& in, pdfium::Forms forms) {
  OpDoc op;
  op.api_ = &api;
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
