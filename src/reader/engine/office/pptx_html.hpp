// PowerPoint presentations (PPTX) as a read-only stack of HTML slides: one section per slide
// with its number, its title as a heading, its shapes' text as paragraphs with bullet or
// number marks, its pictures through tl addresses, its tables and charts as HTML tables and
// its speaker notes in a collapsible block. Geometry, fonts, colours, animations and themes
// are not reproduced; a note at the top of the first slide says what was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/engine/office/office_html.hpp"

namespace kl {

struct XmlNode;

struct PptxRender {
  std::string html;  // the slide sections
  double marginTop = 0, marginRight = 0, marginBottom = 0, marginLeft = 0;
  double width = 960, height = 540;  // points
  bool sizeKnown = false;            // the size came from the presentation
  bool truncated = false;            // cut at the HTML budget, ending with its note
};

struct PptxParagraph {
  std::string text;  // "\n" for line breaks, a tab character for tabs
  // Absent: no mark; "1.": automatic numbering; anything else: the bullet character.
  std::optional<std::string> bullet;
  std::uint8_t level = 0;
};

inline constexpr std::string_view kPptxNoPresentation =
    "pptx 缺少 ppt/presentation.xml（不是有效的 PowerPoint 文件）";
inline constexpr std::string_view kPptxNoContent = "pptx 没有可显示的正文内容";

// `docId` goes into the pictures' tl addresses. Parsed parts are held to about four times the
// budget; a part that goes past it ends the conversion there, as the budget does.
ReaderResult<PptxRender> render_pptx(std::span<const std::uint8_t> bytes, std::string_view docId,
                                     std::size_t budget = kOfficeHtmlBudget);

// The paragraphs of a shape's text body with visible text.
std::vector<PptxParagraph> shape_paragraphs(const XmlNode& shape);

// The shapes of a shape tree in document order (sp, pic, cxnSp, graphicFrame), the members of
// groups in the group's place.
std::vector<const XmlNode*> collect_shapes(const XmlNode& tree);

}  // namespace kl
