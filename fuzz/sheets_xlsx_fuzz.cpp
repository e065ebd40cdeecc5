// The xlsx back end and the sheet renderer on arbitrary bytes: as a package, as the worksheet
// of a small workbook, and as its shared-string table; the paper reader on the same packages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"
#include "reader/engine/office/xlsx_paper.hpp"

namespace {

constexpr std::string_view kWorkbook =
    "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kRels =
    "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"s.xml\"/>"
    "</Relationships>";
constexpr std::string_view kSheet =
    "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c r=\"C1\" t=\"b\"><v>1</v></c></row>"
    "</sheetData></worksheet>";

void run(const std::string& package) {
  (void)kl::render_sheets(fuzzing::as_bytes(package), 1 << 20);
  (void)kl::read_xlsx_paper(fuzzing::as_bytes(package));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kl::render_sheets(std::span<const std::uint8_t>(data, size), 1 << 20);
  run(fuzzing::stored_zip({{"xl/workbook.xml", kWorkbook},
                                   {"xl/_rels/workbook.xml.rels", kRels},
                                   {"xl/s.xml", in},
                                   {"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"}}));
  run(fuzzing::stored_zip({{"xl/workbook.xml", kWorkbook},
                                   {"xl/_rels/workbook.xml.rels", kRels},
                                   {"xl/s.xml", kSheet},
                                   {"xl/sharedStrings.xml", in}}));
  return 0;
}
