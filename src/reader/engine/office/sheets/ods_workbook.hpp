// Workbooks of OpenDocument spreadsheets (ods): the tables of content.xml, each streamed row by
// row; repeated rows and cells are delivered once with their repeat counts, never expanded.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

std::expected<std::unique_ptr<Workbook>, std::string> open_ods_workbook(const OpcPackage& package);

}  // namespace kl::sheets
