// The xlsb reader on arbitrary bytes: as a package, and with the bytes placed as the worksheet
// part of a small stored package (its workbook and shared strings fixed) so that the record
// reader is reached without the zip layer in the way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reader/container/opc_package.hpp"
#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xlsb_workbook.hpp"

namespace {

struct Discard final : kl::sheets::CellSink {
  void cells(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
             const kl::sheets::CellValue&) override {}
};

void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string z, cd;
  for (const auto& [name, data] : entries) {
    const auto offset = static_cast<std::uint32_t>(z.size());
    const auto crc = crc32_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    put(z, 0x04034b50, 4);
    put(z, 20, 2);
    put(z, 0, 2);
    put(z, 0, 2);
    put(z, 0, 4);
    put(z, crc, 4);
    put(z, size, 4);
    put(z, size, 4);
    put(z, static_cast<std::uint32_t>(name.size()), 2);
    put(z, 0, 2);
    z += name;
    z += data;
    put(cd, 0x02014b50, 4);
    put(cd, 20, 2);
    put(cd, 20, 2);
    put(cd, 0, 2);
    put(cd, 0, 2);
    put(cd, 0, 4);
    put(cd, crc, 4);
    put(cd, size, 4);
    put(cd, size, 4);
    put(cd, static_cast<std::uint32_t>(name.size()), 2);
    put(cd, 0, 2);
    put(cd, 0, 2);
    put(cd, 0, 2);
    put(cd, 0, 2);
    put(cd, 0, 4);
    put(cd, offset, 4);
    cd += name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(z.size());
  z += cd;
  put(z, 0x06054b50, 4);
  put(z, 0, 2);
  put(z, 0, 2);
  put(z, static_cast<std::uint32_t>(entries.size()), 2);
  put(z, static_cast<std::uint32_t>(entries.size()), 2);
  put(z, static_cast<std::uint32_t>(cd.size()), 4);
  put(z, cd_offset, 4);
  put(z, 0, 2);
  return z;
}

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
