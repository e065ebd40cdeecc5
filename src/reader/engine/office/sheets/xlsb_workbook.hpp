// Excel binary workbooks (.xlsb): the BIFF12 record streams of xl/workbook.bin (the sheet list),
// xl/sharedStrings.bin and each worksheet part, inside the same package as an xlsx.
//
// Written here because no packaged C/C++ library reads xlsb. Record types and sizes are
// variable-length numbers checked against the part's end; every string length, shared-string
// index, row and column is checked before use, and parts are read under the package's cap.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

// True when the package holds a binary workbook part.
bool is_xlsb_package(const OpcPackage& package);

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_workbook(const OpcPackage& package);

}  // namespace kl::sheets
