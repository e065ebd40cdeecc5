// The Word converter on arbitrary bytes: as a package, and with the bytes placed as
// word/document.xml of a small stored package so that the converter's own events are reached
// without the zip layer in the way. A small budget keeps each run short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "reader/engine/office/docx_html.hpp"

namespace {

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

// A stored zip of one entry.
std::string one_entry_zip(std::string_view name, std::string_view data) {
  std::string z, cd;
  const auto crc = crc32_of(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  put(z, 0x04034b50, 4), put(z, 20, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4);
  put(z, crc, 4), put(z, size, 4), put(z, size, 4), put(z, name.size(), 2), put(z, 0, 2);
  z += name;
  z += data;
  put(cd, 0x02014b50, 4), put(cd, 20, 2), put(cd, 20, 2), put(cd, 0, 2), put(cd, 0, 2);
  put(cd, 0, 4), put(cd, crc, 4), put(cd, size, 4), put(cd, size, 4);
  put(cd, name.size(), 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2);
  put(cd, 0, 4), put(cd, 0, 4);
  cd += name;
  const auto cd_at = static_cast<std::uint32_t>(z.size());
  z += cd;
  put(z, 0x06054b50, 4), put(z, 0, 2), put(z, 0, 2), put(z, 1, 2), put(z, 1, 2);
  put(z, cd.size(), 4), put(z, cd_at, 4), put(z, 0, 2);
  return z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBudget = 1 << 20;
  (void)kl::render_docx(std::span<const std::uint8_t>(data, size), "d0", kBudget);
  const std::string zip = one_entry_zip(
      "word/document.xml", std::string_view(reinterpret_cast<const char*>(data), size));
  (void)kl::render_docx(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()),
      "d0", kBudget);
  return 0;
}
