#include "reader/engine/office/office_engine.hpp"

#include <sys/stat.h>

#include <string>

#include "base/ascii.hpp"
#include "reader/core/archive_reader.hpp"  // kMaxEntryBytes, entry_too_large
#include "reader/container/cfb.hpp"
#include "reader/core/doc_id.hpp"
#include "reader/engine/office/docx_html.hpp"
#include "reader/engine/office/pptx_html.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/xlsx_paper.hpp"
#include "reader/engine/office/xmind_html.hpp"
#include "reader/image/source_bytes.hpp"

namespace kl {

std::string wrap_office_html(std::string html) {
  static constexpr std::string_view kOpen = "<div class=\"tl-doc\">";
  static constexpr std::string_view kClose = "</div>";
  static_assert(kOpen.size() + kClose.size() <= kOfficeWrapperBytes);
  html.reserve(html.size() + kOpen.size() + kClose.size());
  html.insert(0, kOpen);
  html += kClose;
  return html;
}

namespace {

bool is_ooxml_ext(std::string_view ext) {
  for (std::string_view e : {"docx", "xlsx", "xlsm", "xlsb", "pptx"})
    if (ext == e) return true;
  return false;
}

// A document saved with a password: Office stores it as a compound file whose encrypted
// package stream holds the real document, which is never decrypted here.
bool encrypted_package(const std::vector<std::uint8_t>& bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!looks_like_cfb(raw)) return false;
  auto cfb = CfbFile::open(raw);
  return cfb && cfb->has_stream("EncryptedPackage");
}

}  // namespace

bool OfficeEngine::sniff(const FileRef& file, Head head) const {
  if (Engine::sniff(file, head)) return true;
  const std::string_view raw(reinterpret_cast<const char*>(head.data()), head.size());
  return is_ooxml_ext(ascii_lower(file.ext)) && looks_like_cfb(raw);
}

ReaderResult<OfficeHtml> render_office_html(const DocSource& src) {
  // The whole file is read into memory: refuse what the preview limit excludes first.
  std::uint64_t size = 0;
  if (src.data) {
    size = src.data->size();
  } else {
    struct stat st {};
    if (::stat(src.file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      size = static_cast<std::uint64_t>(st.st_size);
  }
  if (size > kMaxEntryBytes) return std::unexpected(entry_too_large(size));
  auto bytes = read_doc_bytes(src);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > kMaxEntryBytes) return std::unexpected(entry_too_large(bytes->size()));

  const std::string ext = ascii_lower(src.file.ext);
  if (encrypted_package(*bytes))
    return std::unexpected(reader_error(ReaderErrorKind::EncryptedArchive, kTitleProtectedOffice,
                                        std::string(sheets::kEncryptedPackage)));
  if (ext == "docx") {
    auto docx = render_docx(*bytes, doc_id_for_path(src.file.path));
    if (!docx) return std::unexpected(std::move(docx.error()));
    OfficeHtml out;
    out.html = wrap_office_html(std::move(docx->html));
    if (docx->paper) out.paper = PaperLayout{*docx->paper, std::nullopt};
    out.truncated = docx->truncated;
    return out;
  }
  if (ext == "pptx") {
    auto pptx = render_pptx(*bytes, doc_id_for_path(src.file.path));
    if (!pptx) return std::unexpected(std::move(pptx.error()));
    OfficeHtml out;
    out.html = wrap_office_html(std::move(pptx->html));
    Paper paper;
    paper.width_pt = pptx->width;
    paper.height_pt = pptx->height;
    paper.margin_pt = {pptx->marginTop, pptx->marginRight, pptx->marginBottom, pptx->marginLeft};
    out.paper = PaperLayout{paper, pptx->sizeKnown ? "幻灯片尺寸" : "默认 16:9 横向"};
    out.truncated = pptx->truncated;
    return out;
  }
  if (ext == "xls" || ext == "ods" || ext == "xlsx" || ext == "xlsb" || ext == "xlsm") {
    // Shared, not copied: a workbook of tens of megabytes is read by the sheets and the paper.
    const SharedBytes shared = make_shared_bytes(std::move(*bytes));
    auto sheets = render_sheets(shared);
    if (!sheets) return std::unexpected(std::move(sheets.error()));
    OfficeHtml out;
    out.html = wrap_office_html(std::move(sheets->html));
    out.truncated = sheets->truncated;
    // Only a workbook saved as xlsx lays its print setup out as paper; the sheets read for the
    // page gave their setups on the way.
    if (ext == "xlsx") {
      if (auto paper = read_xlsx_paper(shared, sheets->page_setups))
        out.paper = PaperLayout{paper->paper, xlsx_paper_source(paper->sheet)};
    }
    return out;
  }
  if (ext == "xmind") {
    auto xmind = render_xmind_html(*bytes, kOfficeHtmlBudget);
    if (!xmind) return std::unexpected(std::move(xmind.error()));
    OfficeHtml out;
    out.html = wrap_office_html(std::move(xmind->html));
    out.truncated = xmind->truncated;
    return out;
  }
  return std::unexpected(reader_error_generic(std::string(kOfficeUnsupportedExt) + ext));
}

ReaderResult<DocMeta> OfficeEngine::open(const DocSource& src) const {
  auto converted = render_office_html(src);
  if (!converted) return std::unexpected(std::move(converted.error()));
  DocMeta meta;
  meta.doc_id = doc_id_for_path(src.file.path);
  meta.file = src.file;
  meta.engine = EngineKind::Office;
  meta.kind = DocKind::Text;
  meta.pages = 1;
  meta.has_toc = false;
  meta.title = src.file.name;
  if (converted->paper) {
    meta.paper = converted->paper->paper;
    meta.paper_source = converted->paper->source;
  }
  TextContent text;
  text.encoding = "utf-8";
  text.line_ending = "lf";
  text.text = std::move(converted->html);
  text.confidence = 1.0f;
  text.truncated = converted->truncated;
  meta.text = std::move(text);
  return meta;
}

std::optional<Paper> OfficeEngine::paper(const Document& doc) const {
  return doc.meta.paper;
}

ReaderResult<RenderedImage> OfficeEngine::render_page(const Document&, std::uint32_t, float) const {
  return std::unexpected(refuse_bitmap(kRefuseOfficeBitmap));
}

ReaderResult<RenderedImage> OfficeEngine::thumbnail(const Document&, std::uint32_t) const {
  return std::unexpected(refuse_bitmap(kRefuseOfficeBitmap));
}

std::optional<TextContent> OfficeEngine::text_payload(const Document& doc) const {
  return doc.meta.text;
}

}  // namespace kl
