// What the binary spreadsheet formats (xls, xlsb) share: the codes of error cells and the
// boolean-or-error value of their cell records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

// "#NULL!", "#DIV/0!", ... for the eight known codes; none for any other byte.
std::optional<std::string_view> biff_error_code(std::uint8_t code);

// A boolean cell (`value` 0 or 1) or, with `is_error`, an error cell; an unknown error code or
// a boolean other than 0 and 1 is an error text.
std::expected<CellValue, std::string> bool_or_error(std::uint8_t value, bool is_error);

// The value of an RK number: a 30-bit integer or the high 30 bits of a double, either one
// divided by 100 when bit 0 says so.
CellValue rk_value(std::uint32_t rk);

}  // namespace kl::sheets
