// Excel 97-2003 workbooks (.xls, BIFF8): the "Workbook" stream of the compound file, its
// globals (sheet list, shared strings) and each worksheet's cell records.
//
// Written here because no packaged C/C++ reader delivers the value kinds the sheet view needs
// (booleans and error codes as such, RK integers, formula results) with bounds on every field.
// Every length, offset, count, row and column read from the file is checked before use; the
// stream is capped like a package part.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

// Opens the compound file in `bytes` as a BIFF8 workbook. Refuses, with a text saying which, an
// encrypted workbook, a BIFF5 or older one, and a compound file holding an encrypted OOXML
// package. A Workbook stream stored in one run of sectors (the usual layout) is read where it
// lies: the bytes must outlive the workbook.
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(
    std::span<const std::uint8_t> bytes);

}  // namespace kl::sheets
