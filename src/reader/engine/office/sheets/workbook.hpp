// The spreadsheet reader's interface. A workbook is opened from bytes held in memory, its
// format detected from the content; it names its worksheets in workbook order and streams the
// non-empty cells of one sheet at a time into a CellSink. A back end (xlsx and xlsm, ods, ...)
// is one implementation of Workbook plus one line of detection in open_workbook.
//
// Back ends check every index, count and position read from the file and return errors as
// texts; what they stream is never held whole (a sink keeps what it needs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/records.hpp"
#include "reader/engine/office/sheets/page_setup.hpp"

namespace kl::sheets {

enum class CellKind : std::uint8_t {
  Empty,
  Int,          // `i`
  Float,        // `f`
  Text,         // `text`
  Bool,         // `b`
  DateTime,     // `f`: the serial number as stored (days, the time of day as the fraction)
  IsoDateTime,  // `text`: ISO 8601 date or date-time
  IsoDuration,  // `text`: ISO 8601 duration
  Error,        // `text`: the error code ("#N/A", "#DIV/0!", ...)
};

struct CellValue {
  CellKind kind = CellKind::Empty;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string text;

  bool operator==(const CellValue&) const = default;
};

// The text a cell shows: integers in decimal, numbers and date-time serials as the shortest
// round-trip decimal without exponent (3, not 3.0), "true"/"false", texts and codes as they
// are, the empty text for an empty cell.
std::string cell_text(const CellValue& value);

// Receives the non-empty cells of one sheet, in any order. Positions are 0-based. A back end
// whose format repeats a cell over a rectangle (ods) delivers it once with the rectangle's size.
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual void cells(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols,
                     const CellValue& value) = 0;
  void cell(std::uint64_t row, std::uint64_t col, const CellValue& value) {
    cells(row, col, 1, 1, value);
  }
  // A SpreadsheetML sheet read to its end without error: the print setup its worksheet part
  // (`part`, the name the sheet's relationship gives) declares, taken on the way.
  virtual void page_setup(std::string_view /*part*/, const SheetPageSetup& /*setup*/) {}
};

using ReadResult = std::expected<void, std::string>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  // The worksheets (no chart or dialog sheets), in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Streams the sheet's non-empty cells into `sink`; an error text when the sheet cannot be
  // read (a bad cell reference, an index past a table, malformed markup, ...).
  virtual ReadResult read_sheet(std::size_t index, CellSink& sink) const = 0;
};

// Detects the format from the bytes (a zip with xl/workbook.xml or a package's office document
// → xlsx/xlsm; a zip with content.xml → ods) and opens it; an error text otherwise. The bytes
// must outlive the workbook (an xls workbook reads its stream where it lies).
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(
    std::span<const std::uint8_t> bytes);
// The same over bytes the workbook shares instead of copying a zip workbook's bytes; the
// caller keeps `bytes` alive while the workbook lives (an xls workbook reads them in place).
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const SharedBytes& bytes);

// The error texts of a workbook saved with a password (its content is encrypted and never
// read): an OOXML or xls file stored as an encrypted package, an xls workbook whose stream is
// encrypted, an ods file whose content the manifest marks as encrypted.
inline constexpr std::string_view kEncryptedPackage = "文件受密码保护（加密的 Office 文档），无法读取";
inline constexpr std::string_view kEncryptedXls = "xls 工作簿已加密（需要密码），无法读取";
inline constexpr std::string_view kEncryptedOds = "文件已加密（受密码保护），暂不支持";
inline bool is_encryption_error(std::string_view error) {
  return error == kEncryptedPackage || error == kEncryptedXls || error == kEncryptedOds;
}

// Positions of the grid formats: rows 1..1,048,576 and columns A..XFD.
inline constexpr std::uint32_t kMaxGridRows = 1'048'576;
inline constexpr std::uint32_t kMaxGridCols = 16'384;

// A decimal number from a file: an integer literal that fits int64 is Int, anything else that
// reads as a finite double is Float; none otherwise.
std::optional<CellValue> parse_number_value(std::string_view text);

}  // namespace kl::sheets
