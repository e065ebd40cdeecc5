/*
 * Picks the back end for a file from its content and holds the conversions between values and
 * text. open_workbook looks at the leading bytes: a compound file goes to the xls reader, while a
 * zip is opened as a package and told apart by its parts. parse_number_value leads from file text
 * to a typed value, cell_text from a typed value to the text shown.
 */
#include "reader/engine/office/sheets/workbook.hpp"

#include <charconv>
#include <cmath>

#include "reader/container/opc_package.hpp"
#include "reader/core/number_text.hpp"
#include "reader/engine/office/sheets/ods_workbook.hpp"
#include "reader/engine/office/sheets/xls_workbook.hpp"
#include "reader/engine/office/sheets/xlsb_workbook.hpp"
#include "reader/engine/office/sheets/xlsx_workbook.hpp"

namespace kl::sheets {

std::string cell_text(const CellValue& value) {
  switch (value.kind) {
    case CellKind::Empty:
      return {};
    case CellKind::Int:
      return std::to_string(value.i);
    case CellKind::Float:
    case CellKind::DateTime:
      return format_shortest_plain(value.f);
    case CellKind::Bool:
      return value.b ? "true" : "false";
    case CellKind::Text:
    case CellKind::IsoDateTime:
    case CellKind::IsoDuration:
    case CellKind::Error:
      return value.text;
  }
  return {};
}

std::optional<CellValue> parse_number_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  CellValue v;
  // from_chars takes no plus sign, so "+7" becomes Int 7 through this copy. "7.0" leaves ".0"
  // unread and 9223372036854775808 overflows; both go on to the Float branch with the original
  // text.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty()) {
    v.kind = CellKind::Int;
    v.i = i;
    return v;
  }
  auto f = parse_plain_double(text);
  if (!f || !std::isfinite(*f)) return std::nullopt;
  v.kind = CellKind::Float;
  v.f = *f;
  return v;
}

namespace {

constexpr unsigned char kCompoundFileMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const unsigned char> magic) {
  if (bytes.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (bytes[i] != magic[i]) return false;
  return true;
}

// The order of the tests settles a package that passes more than one: xlsb, then xlsx, then ods. A
// package that failed to open keeps its own error text.
std::expected<std::unique_ptr<Workbook>, std::string> open_zip_workbook(
    ReaderResult<OpcPackage> package) {
  if (!package) return std::unexpected(package.error().message);
  const ZipArchive& zip = package->zip;
  if (is_xlsb_package(*package)) return open_xlsb_workbook(*package);
  if (auto xlsx = xlsx_workbook_part(*package)) return open_xlsx_workbook(*package, *xlsx);
  if (zip.find("content.xml")) return open_ods_workbook(*package);
  return std::unexpected("压缩包中没有工作簿（缺少 xl/workbook.xml 或 content.xml）");
}

bool looks_like_zip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K';
}

constexpr std::string_view kNotAWorkbook = "不是可识别的表格文件（既非 zip 工作簿，也非复合文档）";

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(
    std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, kCompoundFileMagic)) return open_xls_workbook(bytes);
  if (!looks_like_zip(bytes)) return std::unexpected(std::string(kNotAWorkbook));
  return open_zip_workbook(open_opc_package(bytes));
}

// Follows the same order of tests as the overload above, so a new format has to be added to both.
// `bytes` is dereferenced at once and must not be null.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const SharedBytes& bytes) {
  const std::span<const std::uint8_t> view(*bytes);
  if (starts_with(view, kCompoundFileMagic)) return open_xls_workbook(view);
  if (!looks_like_zip(view)) return std::unexpected(std::string(kNotAWorkbook));
  return open_zip_workbook(open_opc_package(bytes));
}

}  // namespace kl::sheets
