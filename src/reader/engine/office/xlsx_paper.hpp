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

namespace kl {

struct SheetPageSetup {
  std::optional<std::array<double, 4>> margins;  // top, right, bottom, left, in inches
  std::optional<std::uint32_t> paperSize;
  bool landscape = false;
};

// A pageSetup start tag's content: paperSize (unsigned 32-bit decimal, white space trimmed)
// and orientation ("landscape" in any ASCII case).
void read_page_setup(std::string_view tag, SheetPageSetup& setup);
// A pageMargins start tag's content: all four of top, right, bottom, left, finite and not
// negative, or nothing.
void read_page_margins(std::string_view tag, SheetPageSetup& setup);

// Width and height in twips (portrait) of a known paper size code.
std::optional<std::array<std::uint32_t, 2>> xlsx_paper_twips(std::uint32_t code);

struct SheetPaper {
  std::string sheet;
  Paper paper;
};

std::optional<SheetPaper> read_xlsx_paper(std::span<const std::uint8_t> bytes);

// "工作表「{}」" with the sheet name.
std::string xlsx_paper_source(std::string_view sheet);

}  // namespace kl
