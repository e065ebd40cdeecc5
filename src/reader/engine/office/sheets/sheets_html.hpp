// Workbooks (xlsx, xlsm, ods; the format detected from the content) as read-only HTML: one page
// per worksheet with the sheet's name and its used block as a table whose first row is the
// header, capped at 500 rows × 64 columns a sheet and 30,000 cells in all, with a note saying
// what was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"
#include "reader/engine/office/office_html.hpp"
#include "reader/engine/office/sheets/page_setup.hpp"

namespace kl {

inline constexpr std::uint32_t kSheetRowsShown = 500;
inline constexpr std::uint32_t kSheetColsShown = 64;
inline constexpr std::uint64_t kSheetCellsShown = 30'000;

// "表格文件打开失败：{}" with the reader's text.
inline constexpr std::string_view kSheetsOpenFailed = "表格文件打开失败：";
inline constexpr std::string_view kSheetsNoSheets = "表格文件没有任何工作表";
// "表格读取「{}」失败：{}" with the sheet name and the reader's text.
inline constexpr std::string_view kSheetsReadFailedHead = "表格读取「";
inline constexpr std::string_view kSheetsReadFailedMid = "」失败：";
// An exception (memory exhausted included) anywhere in the reader.
inline constexpr std::string_view kSheetsInternalError =
    "表格解析器内部错误（该文件触发了表格读取组件的缺陷，读取已中止），"
    "请用 Excel / WPS 打开或另存为 xlsx 再试";

struct SheetsHtml {
  std::string html;  // <div class="tl-page" data-page="N">…</div> for each sheet shown
  bool truncated = false;
  // The print setups of the SpreadsheetML worksheet parts read to their end, by part name.
  SheetPageSetups page_setups;
};

// `budget`: the HTML is cut after the row that passes it, with the office truncation note.
ReaderResult<SheetsHtml> render_sheets(std::span<const std::uint8_t> bytes,
                                       std::size_t budget = kOfficeHtmlBudget);
// The same over bytes a zip workbook shares instead of copying (a workbook of tens of
// megabytes is not copied for the conversion).
ReaderResult<SheetsHtml> render_sheets(const SharedBytes& bytes,
                                       std::size_t budget = kOfficeHtmlBudget);

}  // namespace kl
