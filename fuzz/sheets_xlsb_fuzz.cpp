// The xlsb reader on arbitrary bytes: as a package, and with the bytes placed as the worksheet
// part of a small stored package (its workbook and shared strings fixed) so that the record
// reader is reached without the zip layer in the way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/stored_zip.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xlsb_workbook.hpp"

namespace {

struct Discard final : kl::sheets::CellSink {
  void cells(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
             const kl::sheets::CellValue&) override {}
};

using fuzzing::put;
using fuzzing::stored_zip;

void read_all(std::span<const std::uint8_t> bytes) {
  auto package = kl::open_opc_package(bytes);
  if (!package) return;
  auto wb = kl::sheets::open_xlsb_workbook(*package);
  if (!wb) return;
  for (std::size_t i = 0; i < (*wb)->sheet_names().size(); ++i) {
    Discard d;
    (void)(*wb)->read_sheet(i, d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_all({data, size});
  // BrtBundleSh: hsState, iTabID, "rId1", "S".
  std::string bundle;
  put(bundle, 0, 4);
  put(bundle, 1, 4);
  put(bundle, 4, 4);
  for (char c : std::string("rId1")) put(bundle, static_cast<unsigned char>(c), 2);
  put(bundle, 1, 4);
  put(bundle, 'S', 2);
  std::string book = std::string("\x9C\x01", 2) + static_cast<char>(bundle.size()) + bundle;
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
      "Target=\"worksheets/sheet1.bin\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" "
      "Target=\"sharedStrings.bin\"/></Relationships>";
  const std::string sst = std::string(
      "\x13\x07\x00\x01\x00\x00\x00"
      "a\x00",
      9);
  const std::string zip = stored_zip(
      {{"xl/workbook.bin", book},
       {"xl/_rels/workbook.bin.rels", rels},
       {"xl/sharedStrings.bin", sst},
       {"xl/worksheets/sheet1.bin", std::string(reinterpret_cast<const char*>(data), size)}});
  read_all({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()});
  return 0;
}
