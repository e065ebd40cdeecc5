/*
 * Decodes three compact cell encodings into text or a CellValue: an error byte, a byte holding a
 * boolean or an error, and a packed 32-bit number. No state is kept between calls.
 */
#include "reader/engine/office/sheets/biff_common.hpp"

#include <bit>

namespace kl::sheets {

std::optional<std::string_view> biff_error_code(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#DATA!";
    default:
      return std::nullopt;
  }
}

std::expected<CellValue, std::string> bool_or_error(std::uint8_t value, bool is_error) {
  CellValue v;
  if (is_error) {
    auto code = biff_error_code(value);
    if (!code) return std::unexpected("未知的错误值代码：" + std::to_string(value));
    v.kind = CellKind::Error;
    v.text = *code;
    return v;
  }
  if (value > 1) return std::unexpected("布尔单元格的值不是 0 或 1：" + std::to_string(value));
  v.kind = CellKind::Bool;
  v.b = value == 1;
  return v;
}

CellValue rk_value(std::uint32_t rk) {
  CellValue v;
  const bool div100 = rk & 0x01;
  if (rk & 0x02) {
    // The signed shift drops both flag bits and keeps the sign: 0xFFFFFFFE gives -1, and 49383
    // gives 12345, then 123.45.
    const std::int32_t n = static_cast<std::int32_t>(rk) >> 2;
    if (!div100) {
      v.kind = CellKind::Int;
      v.i = n;
      return v;
    }
    v.kind = CellKind::Float;
    v.f = n / 100.0;
    return v;
  }
  v.kind = CellKind::Float;
  // The flags are masked off so they don't leak into the mantissa: 0x3FF00001 gives 1.0, then
  // 0.01.
  v.f = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32);
  if (div100) v.f /= 100.0;
  return v;
}

}  // namespace kl::sheets
