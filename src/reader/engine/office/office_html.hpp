// What every office converter produces, and the bound they share: the HTML of a document is
// cut once it passes kOfficeHtmlBudget bytes, its open elements are closed and the note below
// ends it, so a small package that expands to gigabytes of markup cannot exhaust memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reader/core/records.hpp"

namespace kl {

inline constexpr std::size_t kOfficeHtmlBudget = 64ULL * 1024 * 1024;  // 64 MiB

// The last block of a cut document.
inline constexpr std::string_view kOfficeTruncatedNote = "……（文档过大，仅显示前 64MB 的内容）";
inline constexpr std::string_view kOfficeTruncatedNoteHtml =
    "<p class=\"tl-doc-note\">……（文档过大，仅显示前 64MB 的内容）</p>";

// A paper and where it came from ("幻灯片尺寸", "工作表「Sheet1」"); none for DOCX.
struct PaperLayout {
  Paper paper;
  std::optional<std::string> source;

  bool operator==(const PaperLayout&) const = default;
};

// A converted document: the HTML wrapped in <div class="tl-doc">, its paper, and whether the
// converter left content out.
struct OfficeHtml {
  std::string html;
  std::optional<PaperLayout> paper;
  bool truncated = false;
};

// <div class="tl-doc">{html}</div>, made in the string's own buffer (converters reserve
// kOfficeWrapperBytes more than their HTML so that no second copy is made).
std::string wrap_office_html(std::string html);
inline constexpr std::size_t kOfficeWrapperBytes = 32;

}  // namespace kl
