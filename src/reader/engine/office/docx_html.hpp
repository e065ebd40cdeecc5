// Word documents (DOCX) to paged HTML: paragraphs, headings, bullet items, bold and italic
// runs, tables (nested ones inside their cell), inline pictures and page breaks, in one
// streaming pass over word/document.xml. Deleted text of tracked changes, field codes and the
// fallback copy of alternative content are not shown. Document text and URLs are escaped;
// nothing else of the document reaches the markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"
#include "reader/engine/office/office_html.hpp"

namespace kl {

struct DocxHtml {
  std::string html;  // <div class="tl-page" data-page="N">…</div> for each page
  std::optional<Paper> paper;
  bool truncated = false;  // cut at `budget` bytes of markup
};

inline constexpr std::string_view kDocxNoDocument =
    "docx 缺少 word/document.xml（不是有效的 Word 文档）";
// "docx 正文部件过大，超出 256 MB 的读取上限（{} MB）" with the declared size in MiB.
inline constexpr std::string_view kDocxPartTooLarge = "docx 正文部件过大，超出 256 MB 的读取上限（";
inline constexpr std::string_view kDocxNoContent = "docx 没有可显示的正文内容";
// "docx XML 解析失败：{}" with the parser's or the entity decoder's text.
inline constexpr std::string_view kDocxXmlFailed = "docx XML 解析失败：";

// `doc_id` goes into the pictures' tl addresses.
ReaderResult<DocxHtml> render_docx(std::span<const std::uint8_t> bytes, std::string_view doc_id,
                                   std::size_t budget = kOfficeHtmlBudget);

// The heading level of a paragraph style id: "Title" (any case) is 1, "Heading<N>" or
// "heading<N>" and a bare number N are N; 0 for anything else or a level outside 1-6.
int docx_heading_level(std::string_view style_id);

}  // namespace kl
