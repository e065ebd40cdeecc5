// A stored (uncompressed) zip written in memory, so that a fuzz target can place its input as
// one part of an otherwise valid package and reach the parser past the zip layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzzing {

inline void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A stored zip of the given entries.
inline std::string stored_zip(
    const std::vector<std::pair<std::string_view, std::string_view>>& parts) {
  std::string z, cd;
  for (const auto& [name, data] : parts) {
    const auto crc = crc32_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto at = static_cast<std::uint32_t>(z.size());
    put(z, 0x04034b50, 4), put(z, 20, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4);
    put(z, crc, 4), put(z, size, 4), put(z, size, 4), put(z, name.size(), 2), put(z, 0, 2);
    z += name;
    z += data;
    put(cd, 0x02014b50, 4), put(cd, 20, 2), put(cd, 20, 2), put(cd, 0, 2), put(cd, 0, 2);
    put(cd, 0, 4), put(cd, crc, 4), put(cd, size, 4), put(cd, size, 4);
    put(cd, name.size(), 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2), put(cd, 0, 2);
    put(cd, 0, 4), put(cd, at, 4);
    cd += name;
  }
  const auto cd_at = static_cast<std::uint32_t>(z.size());
  z += cd;
  put(z, 0x06054b50, 4), put(z, 0, 2), put(z, 0, 2), put(z, parts.size(), 2);
  put(z, parts.size(), 2), put(z, cd.size(), 4), put(z, cd_at, 4), put(z, 0, 2);
  return z;
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace fuzzing
