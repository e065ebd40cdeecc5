// A stored (uncompressed) zip of named parts, for targets that place the fuzzer's bytes inside
// a small package so that a converter's own parsing is reached without the zip layer in the way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl::fuzzing {

// Appends the low `bytes` bytes of v, least significant first, the order zip fields use:
// 0x04034b50 with 4 gives 50 4B 03 04. Higher bits are dropped, so a name length above 65535 wraps
// in its two-byte field.
inline void put_le(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string stored_package(
    const std::vector<std::pair<std::string_view, std::string_view>>& parts) {
  std::string z, cd;
  for (const auto& [name, data] : parts) {
    // Taken before the local header is appended, because the central entry must hold the offset of
    // that header's first byte.
    const auto at = static_cast<std::uint32_t>(z.size());
    const auto crc = crc32_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint32_t>(name.size());
    put_le(z, 0x04034b50, 4), put_le(z, 20, 2), put_le(z, 0, 2), put_le(z, 0, 2), put_le(z, 0, 4);
    put_le(z, crc, 4), put_le(z, size, 4), put_le(z, size, 4), put_le(z, name_len, 2);
    put_le(z, 0, 2);
    z += name;
    z += data;
    put_le(cd, 0x02014b50, 4), put_le(cd, 20, 2), put_le(cd, 20, 2), put_le(cd, 0, 2);
    put_le(cd, 0, 2), put_le(cd, 0, 4), put_le(cd, crc, 4), put_le(cd, size, 4);
    put_le(cd, size, 4), put_le(cd, name_len, 2), put_le(cd, 0, 2), put_le(cd, 0, 2);
    put_le(cd, 0, 2), put_le(cd, 0, 2), put_le(cd, 0, 4), put_le(cd, at, 4);
    cd += name;
  }
  // Measured before cd is appended; afterwards z.size() would give the directory's end, not its
  // start.
  const auto cd_at = static_cast<std::uint32_t>(z.size());
  const auto n = static_cast<std::uint32_t>(parts.size());
  z += cd;
  put_le(z, 0x06054b50, 4), put_le(z, 0, 2), put_le(z, 0, 2), put_le(z, n, 2), put_le(z, n, 2);
  put_le(z, static_cast<std::uint32_t>(cd.size()), 4), put_le(z, cd_at, 4), put_le(z, 0, 2);
  return z;
}

// The span borrows the string's storage, so the string must outlive it and stay unmodified.
inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace kl::fuzzing
