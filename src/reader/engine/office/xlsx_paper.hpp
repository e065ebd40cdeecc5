// The paper of an xlsx workbook's print setup: the first worksheet, in workbook order, whose
// pageSetup names a paper size of the table below, with its orientation and margins. Never an
// error: anything unreadable means no paper.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "reader/core/records.hpp"
#include "base/reader_error.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/page_setup.hpp"

namespace kl {

// Width and height in twips (portrait) of a known paper size code.
std::optional<std::array<std::uint32_t, 2>> xlsx_paper_twips(std::uint32_t code);

struct SheetPaper {
  std::string sheet;
  Paper paper;
};

// `known`: the setups of worksheet parts already read to their end (by the sheet reader); those
// parts are not read again.
std::optional<SheetPaper> read_xlsx_paper(std::span<const std::uint8_t> bytes,
                                          const SheetPageSetups& known = {});
// The same over shared bytes (not copied), or over a package already opened.
std::optional<SheetPaper> read_xlsx_paper(const SharedBytes& bytes,
                                          const SheetPageSetups& known = {});
std::optional<SheetPaper> read_xlsx_paper(const ReaderResult<OpcPackage>& package,
                                          const SheetPageSetups& known = {});

// "工作表「{}」" with the sheet name.
std::string xlsx_paper_source(std::string_view sheet);

}  // namespace kl
