/*
 * Turns a workbook into one HTML string, sheet by sheet. Each sheet is first streamed whole into a
 * fresh SheetWindow, because the table's size is known only then, and its rows are written from
 * the window afterwards. The limits act at different levels: rows and columns per sheet, cells
 * over all sheets, and the size of the HTML built so far. Both entry points run through one guard
 * that turns exceptions into errors.
 */
#include "reader/engine/office/sheets/sheets_html.hpp"

#include <exception>
#include <string>

#include "base/markup.hpp"
#include "reader/engine/office/sheets/sheet_window.hpp"
#include "reader/engine/office/sheets/workbook.hpp"

namespace kl {
namespace {

using sheets::SheetWindow;

// The window of one sheet, and the print setup of its part kept aside.
class ShownSheet final : public sheets::CellSink {
 public:
  ShownSheet(SheetWindow& window, SheetPageSetups& setups) : window_(window), setups_(setups) {}
  void cells(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols,
             const sheets::CellValue& value) override {
    window_.cells(row, col, rows, cols, value);
  }
  void page_setup(std::string_view part, const SheetPageSetup& setup) override {
    setups_.insert_or_assign(std::string(part), setup);
  }

 private:
  SheetWindow& window_;
  SheetPageSetups& setups_;
};

template <class Bytes>
ReaderResult<SheetsHtml> convert(const Bytes& bytes, std::size_t budget) {
  auto workbook = sheets::open_workbook(bytes);
  if (!workbook) {
    std::string message = std::string(kSheetsOpenFailed) + workbook.error();
    // Asked of the bare error text, because is_encryption_error compares whole strings and the
    // prefixed message would not match.
    if (sheets::is_encryption_error(workbook.error()))
      return std::unexpected(
          reader_error(ReaderErrorKind::EncryptedArchive, kTitleProtectedOffice, std::move(message)));
    return std::unexpected(reader_error_generic(std::move(message)));
  }
  const auto& names = (*workbook)->sheet_names();
  if (names.empty()) return std::unexpected(reader_error_generic(std::string(kSheetsNoSheets)));

  SheetsHtml out;
  std::uint64_t shown = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string name = xml_escape(names[k]);
    SheetWindow window(kSheetRowsShown, kSheetColsShown);
    ShownSheet shown_sheet(window, out.page_setups);
    // One unreadable sheet fails the whole conversion; the HTML of the sheets before it is dropped
    // with `out`.
    if (auto read = (*workbook)->read_sheet(k, shown_sheet); !read)
      return std::unexpected(reader_error_generic(std::string(kSheetsReadFailedHead) + names[k] +
                                                  std::string(kSheetsReadFailedMid) +
                                                  read.error()));
    std::string& html = out.html;
    html += "<div class=\"tl-page\" data-page=\"" + std::to_string(k + 1) +
            "\"><h2 class=\"tl-doc-sheet\">" + name + "</h2><table class=\"tl-doc-table\">";
    const std::uint64_t height = window.height(), width = window.width();
    bool cut = false, stop = false, over_budget = false;
    for (std::uint64_t r = 0; r < height; ++r) {
      // height is that of the full block, not of the rows kept, so the loop has to stop itself
      // here.
      if (r == kSheetRowsShown) {
        cut = true;
        break;
      }
      html += "<tr>";
      const char* open = r == 0 ? "<th>" : "<td>";
      const char* close = r == 0 ? "</th>" : "</td>";
      for (std::uint64_t c = 0; c < width; ++c) {
        if (c == kSheetColsShown) {
          cut = true;
          break;
        }
        // The count runs on over all sheets and can end inside a row: a first sheet of 500 × 64
        // stops in its 469th row after 48 cells (468 × 64 + 48 = 30,000). The row is still closed
        // below.
        if (shown >= kSheetCellsShown) {
          cut = stop = true;
          break;
        }
        ++shown;
        html += open;
        html += xml_escape(sheets::cell_text(window.at(r, c)));
        html += close;
      }
      html += "</tr>";
      if (stop) break;
      // Checked between rows, so the markup stays balanced and the HTML can pass the budget by the
      // last row written. The size includes the sheets before this one.
      if (html.size() > budget) {
        over_budget = true;
        break;
      }
    }
    html += "</table>";
    if (over_budget) {
      html += kOfficeTruncatedNoteHtml;
      html += "</div>";
      out.truncated = true;
      return out;
    }
    if (cut) {
      html += "<p class=\"tl-doc-note\">「" + name + "」共 " + std::to_string(height) + " 行 × " +
              std::to_string(width) + " 列，仅显示前 " + std::to_string(kSheetRowsShown) +
              " 行 × " + std::to_string(kSheetColsShown) +
              " 列（只读预览，完整内容请用原软件查看）</p>";
      out.truncated = true;
    }
    html += "</div>";
    if (shown >= kSheetCellsShown) {
      html += "<p class=\"tl-doc-note\">内容过多（已渲染 " + std::to_string(shown) +
              " 个单元格），后续工作表未显示（只读预览）</p>";
      out.truncated = true;
      break;
    }
  }
  return out;
}

}  // namespace

namespace {

template <class Bytes>
ReaderResult<SheetsHtml> guarded(const Bytes& bytes, std::size_t budget) {
  // The readers return their failures as values; what is left for this guard is an exception
  // (memory exhausted by a hostile file, or a defect), which must not take the viewer down.
  try {
    return convert(bytes, budget);
  } catch (const std::exception&) {
    return std::unexpected(reader_error_generic(std::string(kSheetsInternalError)));
  }
}

}  // namespace

ReaderResult<SheetsHtml> render_sheets(std::span<const std::uint8_t> bytes, std::size_t budget) {
  return guarded(bytes, budget);
}

// Hands the shared bytes on undecayed, so that convert selects the open_workbook overload that
// takes them.
ReaderResult<SheetsHtml> render_sheets(const SharedBytes& bytes, std::size_t budget) {
  return guarded(bytes, budget);
}

}  // namespace kl
