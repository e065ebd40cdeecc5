// Workbooks of the SpreadsheetML packages (xlsx, xlsm): the workbook part and its
// relationships (worksheets only), the shared-string table, and each worksheet streamed cell by
// cell from its part.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

// The shared-string table is refused past these: its entries, and its text in bytes.
inline constexpr std::size_t kMaxSharedStrings = 16'777'216;
inline constexpr std::size_t kMaxSharedStringBytes = 256ULL * 1024 * 1024;

// The package's workbook part: the office document its root relationships name, else
// "xl/workbook.xml"; none when neither exists (or the document is a binary workbook).
std::optional<std::string> xlsx_workbook_part(const OpcPackage& package);

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_workbook(
    const OpcPackage& package, const std::string& workbook_part);

// "B12" -> row 11, column 1 (0-based); none for anything outside A1..XFD1048576 or not a
// reference ("A0", "XFE1", "1A", "").
struct GridPos {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};
std::optional<GridPos> parse_cell_ref(std::string_view ref);

}  // namespace kl::sheets
