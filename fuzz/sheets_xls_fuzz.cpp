// The xls reader on arbitrary bytes: as they come, and placed as the "Workbook" stream of a
// small compound file so that the record reader is reached past the container checks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/engine/office/sheets/xls_workbook.hpp"

namespace {

struct Discard final : kl::sheets::CellSink {
  void cells(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
             const kl::sheets::CellValue&) override {}
};

void put(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Version 3, 512-byte sectors: header, one FAT sector (sector 0), one directory sector (1),
// then the stream, padded to 4096 bytes so it lives in regular sectors.
std::string one_stream_cfb(std::string_view stream) {
  std::string data(stream);
  if (data.size() < 4096) data.resize(4096, '\0');
  const std::size_t n = (data.size() + 511) / 512;
  if (n + 2 > 127) data.resize(125 * 512);  // keep it within one FAT sector
  const std::size_t sectors = (data.size() + 511) / 512;
  std::string f(512 * (3 + sectors), '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; ++i) f[i] = static_cast<char>(sig[i]);
  put(f, 0x1A, 3, 2);
  put(f, 0x1C, 0xFFFE, 2);
  put(f, 0x1E, 9, 2);
  put(f, 0x20, 6, 2);
  put(f, 0x2C, 1, 4);
  put(f, 0x30, 1, 4);
  put(f, 0x38, 4096, 4);
  put(f, 0x3C, 0xFFFFFFFE, 4);
  put(f, 0x44, 0xFFFFFFFE, 4);
  put(f, 0x4C, 0, 4);
  for (int i = 1; i < 109; ++i) put(f, 0x4C + 4 * i, 0xFFFFFFFF, 4);
  std::size_t fat = 512;
  for (std::size_t i = 0; i < 128; ++i) put(f, fat + 4 * i, 0xFFFFFFFF, 4);
  put(f, fat, 0xFFFFFFFD, 4);
  put(f, fat + 4, 0xFFFFFFFE, 4);
  for (std::size_t i = 0; i < sectors; ++i)
    put(f, fat + 4 * (2 + i), i + 1 < sectors ? static_cast<std::uint32_t>(3 + i) : 0xFFFFFFFE, 4);
  const std::size_t dir = 1024;
  const char* names[2] = {"Root Entry", "Workbook"};
  for (int e = 0; e < 2; ++e) {
    const std::size_t at = dir + 128 * e;
    std::string_view nm = names[e];
    for (std::size_t k = 0; k < nm.size(); ++k)
      put(f, at + 2 * k, static_cast<unsigned char>(nm[k]), 2);
    put(f, at + 0x40, static_cast<std::uint32_t>(2 * nm.size() + 2), 2);
    f[at + 0x42] = static_cast<char>(e == 0 ? 5 : 2);
    put(f, at + 0x44, 0xFFFFFFFF, 4);
    put(f, at + 0x48, 0xFFFFFFFF, 4);
    put(f, at + 0x4C, e == 0 ? 1 : 0xFFFFFFFF, 4);
    put(f, at + 0x74, e == 0 ? 0xFFFFFFFE : 2, 4);
    put(f, at + 0x78, e == 0 ? 0 : static_cast<std::uint32_t>(data.size()), 4);
  }
  for (std::size_t i = 2; i < 4; ++i) put(f, dir + 128 * i + 0x44, 0xFFFFFFFF, 4);
  f.replace(512 * 3, data.size(), data);
  return f;
}

void read_all(std::span<const std::uint8_t> bytes) {
  auto wb = kl::sheets::open_xls_workbook(bytes);
  if (!wb) return;
  for (std::size_t i = 0; i < (*wb)->sheet_names().size(); ++i) {
    Discard d;
    (void)(*wb)->read_sheet(i, d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_all({data, size});
  const std::string cfb = one_stream_cfb({reinterpret_cast<const char*>(data), size});
  read_all({reinterpret_cast<const std::uint8_t*>(cfb.data()), cfb.size()});
  return 0;
}
