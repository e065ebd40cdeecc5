// The text of a PDF: the whole document's text, one page's text layer, and search.
#include <array>

#include <fmt/format.h>

#include "reader/engine/pdf/pdf_common.hpp"
#include "reader/engine/pdf/pdf_document.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"

namespace kl {
namespace {

using namespace pdfium;

// The document text stops after the page that takes it past this many bytes.
constexpr std::size_t kTextPayloadLimit = 2'097'150;
// Snippets stop growing once they are longer than this many bytes.
constexpr std::size_t kSnippetLimit = 119;

// A rectangle in PDF user space, normalised: left <= right, bottom <= top.
struct UserRect {
  double left, bottom, right, top;
};

// The rectangles PDFium gives for a run of characters; a failing read ends the list.
std::vector<UserRect> run_rects(const Api& api, FPDF_TEXTPAGE tp, int start, int count) {
  std::vector<UserRect> out;
  const int n = call(api.FPDFText_CountRects, tp, start, count);
  for (int i = 0; i < n; ++i) {
    double l = 0, t = 0, r = 0, b = 0;
    if (!call(api.FPDFText_GetRect, tp, i, &l, &t, &r, &b)) break;
    out.push_back({std::min(l, r), std::min(b, t), std::max(l, r), std::max(b, t)});
  }
  return out;
}

std::string units_to_utf8(const unsigned short* buf, std::size_t size, int got) {
  if (got <= 0) return {};
  std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(got), size);
  while (units > 0 && buf[units - 1] == 0) --units;
  return utf16_to_utf8({buf, units});
}

// Most rectangles asked for (a line, a search hit) hold a short text: one call into a
// buffer on the stack reads it. A text that fills that buffer may have been cut, so its
// length is asked for and the whole text read.
std::string bounded_text(const Api& api, FPDF_TEXTPAGE tp, const UserRect& r) {
  std::array<unsigned short, 256> small{};
  const int first = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom,
                         small.data(), static_cast<int>(small.size()));
  if (first < static_cast<int>(small.size())) return units_to_utf8(small.data(), small.size(), first);
  const int n = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom, nullptr, 0);
  if (n <= 0) return {};
  std::vector<unsigned short> buf(static_cast<std::size_t>(n) + 1, 0);
  int got = call(api.FPDFText_GetBoundedText, tp, r.left, r.top, r.right, r.bottom, buf.data(),
                 static_cast<int>(buf.size()));
  return units_to_utf8(buf.data(), buf.size(), got);
}

// The page-fraction convention of text items and search hits.
PageRect to_page_rect(const UserRect& r, float w, float h) {
  return {static_cast<float>(r.left) / w, static_cast<float>(r.bottom) / h,
          static_cast<float>(r.right - r.left) / w, static_cast<float>(r.top - r.bottom) / h};
}

// Whether any run of the page has text other than white space.
bool page_has_text(const Api& api, FPDF_TEXTPAGE tp) {
  const int n = call(api.FPDFText_CountChars, tp);
  for (const UserRect& r : run_rects(api, tp, 0, n)) {
    if (!pdf::trim_ws(bounded_text(api, tp, r)).empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<TextContent> pdf_text_payload(const PdfInput& in) {
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  std::string text;
  const int count = page_count(api, *doc);
  for (int i = 0; i < count; ++i) {
    Page page = load_page(api, *doc, i);
    if (!page) return std::nullopt;
    TextPage tp = load_text_page(api, page);
    if (!tp) return std::nullopt;
    const float w = call(api.FPDF_GetPageWidthF, page.get());
    const float h = call(api.FPDF_GetPageHeightF, page.get());
    text += bounded_text(api, tp.get(), UserRect{0, 0, w, h});
    const bool past_limit = text.size() > kTextPayloadLimit;
    text += '\n';
    if (past_limit) break;
  }
  if (pdf::trim_ws(text).empty()) return std::nullopt;
  TextContent c;
  c.encoding = "utf-8";
  c.confidence = 1.0f;
  c.line_ending.assign(1, '\n');  // not "\n": GCC 12 -O3 warns falsely (-Wrestrict)
  c.text = std::move(text);
  c.truncated = false;
  return c;
}

std::optional<std::vector<TextItem>> pdf_page_text_layout(const PdfInput& in,
                                                          std::uint32_t page) {
  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  const std::uint32_t index = page == 0 ? 0 : page - 1;
  if (index >= static_cast<std::uint32_t>(page_count(api, *doc))) return std::nullopt;
  Page p = load_page(api, *doc, static_cast<int>(index));
  if (!p) return std::nullopt;
  const float w = call(api.FPDF_GetPageWidthF, p.get());
  const float h = call(api.FPDF_GetPageHeightF, p.get());
  if (!(w > 0) || !(h > 0)) return std::vector<TextItem>{};
  TextPage tp = load_text_page(api, p);
  if (!tp) return std::nullopt;

  std::vector<TextItem> items;
  const int n = call(api.FPDFText_CountChars, tp.get());
  for (const UserRect& r : run_rects(api, tp.get(), 0, n)) {
    std::string text = bounded_text(api, tp.get(), r);
    if (pdf::trim_ws(text).empty()) continue;
    items.push_back(TextItem{std::move(text), to_page_rect(r, w, h)});
  }
  return items;
}

std::optional<SearchResult> search_pdf(const PdfInput& in, std::string_view query,
                                       std::size_t max_hits, SearchOptions options,
                                       const CancelFlag& cancel) {
  const std::string_view q = pdf::trim_ws(query);
  if (q.empty()) return SearchResult{};

  auto session = begin_session();
  if (!session) return std::nullopt;
  const Api& api = session->api();
  auto doc = pdf::document_for(api, in, Forms::Skip);
  if (!doc) return std::nullopt;

  unsigned long flags = 0;
  if (options.case_sensitive) flags |= kMatchCase;
  if (options.whole_word) flags |= kMatchWholeWord;
  // UTF-16 with its terminating zero, as FPDFText_FindStart reads it.
  const std::u16string needle = utf8_to_utf16(q);
  const auto* what = reinterpret_cast<const unsigned short*>(needle.c_str());

  SearchResult result;
  bool text_seen = false;
  const int count = page_count(api, *doc);
  for (int i = 0; i < count; ++i) {
    if (cancel && cancel->load()) {
      result.cancelled = true;
      break;
    }
    Page page = load_page(api, *doc, i);
    if (!page) return std::nullopt;
    const float w = call(api.FPDF_GetPageWidthF, page.get());
    const float h = call(api.FPDF_GetPageHeightF, page.get());
    TextPage tp = load_text_page(api, page);
    if (!tp) return std::nullopt;
    if (!text_seen) text_seen = page_has_text(api, tp.get());

    Owned<FPDF_SCHHANDLE> find(call(api.FPDFText_FindStart, tp.get(), what, flags, 0),
                               api.FPDFText_FindClose);
    if (!find) continue;
    while (call(api.FPDFText_FindNext, find.get())) {
      const int start = call(api.FPDFText_GetSchResultIndex, find.get());
      const int n = call(api.FPDFText_GetSchCount, find.get());
      SearchHit hit;
      hit.page = static_cast<std::uint32_t>(i) + 1;
      const std::vector<UserRect> rects = run_rects(api, tp.get(), start, n);
      for (const UserRect& r : rects) {
        if (w > 0 && h > 0) hit.rects.push_back(to_page_rect(r, w, h));
        if (hit.text.size() <= kSnippetLimit) hit.text += bounded_text(api, tp.get(), r);
      }
      if (hit.rects.empty()) continue;
      if (result.hits.size() >= max_hits) {
        result.truncated = true;
        break;
      }
      result.hits.push_back(std::move(hit));
    }
    if (result.truncated) break;
  }
  result.total = result.hits.size();
  result.no_text_layer = !text_seen && count > 0;
  return result;
}

}  // namespace kl
