// A test-side writer of compound files: version 3 (512-byte sectors), streams of 4096 bytes or
// more in sector chains, smaller ones in the mini stream, the directory as a right-leaning list.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kl::testing {

// Closes a sector chain, and doubles as the start of a stream that has no sectors.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// Marks an unused table entry; in the directory the same value means no sibling or child.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;

// Stores the low byte first, overwriting in place. The string must already reach at + 1, since
// nothing here grows it.
inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Low half first: 4000000 (0x003D0900) becomes the bytes 00 09 3D 00.
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The offsets let a test patch a finished file: the table entry of sector n lies at fat_at + 4 *
// n. Whether starts[i] counts regular or mini sectors depends on that stream's size.
struct Built {
  std::string bytes;
  std::size_t fat_at = 0;             // byte offset of the first allocation-table sector
  std::size_t dir_at = 0;             // byte offset of the first directory sector
  std::vector<std::uint32_t> starts;  // first sector (or mini sector) of each stream
};

// Lays out large streams, mini stream, mini table, directory and finally the allocation table, so
// that every start sector is known before the entry or header field that records it. Names must
// fit 31 characters, and the table must fit the 109 header slots.
inline Built build_cfb(const std::vector<std::pair<std::string, std::string>>& streams) {
  const std::size_t S = 512;
  std::vector<std::string> sectors;
  std::vector<std::uint32_t> fat;
  // Grows sectors and fat in step, so a sector's index is also its table index. From sector 0,
  // 9000 bytes take 18 sectors: entries 0 to 16 name the next one and entry 17 holds kEnd.
  auto add_chain = [&](const std::string& data) -> std::uint32_t {
    if (data.empty()) return kEnd;
    const std::size_t n = (data.size() + S - 1) / S;
    const auto start = static_cast<std::uint32_t>(sectors.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::string sec = data.substr(i * S, S);
      sec.resize(S, '\0');
      sectors.push_back(sec);
      fat.push_back(i + 1 < n ? start + static_cast<std::uint32_t>(i) + 1 : kEnd);
    }
    return start;
  };
  Built out;
  std::string mini;
  std::vector<std::uint32_t> mini_fat;
  for (const auto& [name, data] : streams) {
    // Must agree with the cutoff written at 0x38 in the header, by which a reader picks the table
    // to follow.
    if (data.size() >= 4096) {
      out.starts.push_back(add_chain(data));
      continue;
    }
    // The division is exact because earlier streams were padded to 64 bytes; 300 bytes, for
    // example, occupy 5 mini sectors.
    const auto start = static_cast<std::uint32_t>(mini.size() / 64);
    const std::size_t n = (data.size() + 63) / 64;
    for (std::size_t i = 0; i < n; ++i)
      mini_fat.push_back(i + 1 < n ? start + static_cast<std::uint32_t>(i) + 1 : kEnd);
    std::string padded = data;
    padded.resize(n * 64, '\0');
    mini += padded;
    out.starts.push_back(data.empty() ? kEnd : start);
  }
  const std::uint32_t mini_start = add_chain(mini);
  std::string mf;
  for (auto v : mini_fat) {
    mf.resize(mf.size() + 4);
    put32(mf, mf.size() - 4, v);
  }
  const std::uint32_t mini_fat_start = add_chain(mf);
  std::string dir((streams.size() + 1) * 128, '\0');
  auto entry = [&](std::size_t i, const std::string& name, std::uint8_t type, std::uint32_t start,
                   std::uint32_t size, std::uint32_t child, std::uint32_t right) {
    const std::size_t at = i * 128;
    // Widens each byte to a 16-bit unit; going through unsigned char keeps bytes above 0x7F from
    // being sign-extended.
    for (std::size_t k = 0; k < name.size(); ++k)
      put16(dir, at + 2 * k, static_cast<unsigned char>(name[k]));
    // Length in bytes with the terminator: "Workbook" gives 2 * 8 + 2 = 18. The terminator itself
    // is already there, as dir starts zeroed.
    put16(dir, at + 0x40, static_cast<std::uint16_t>(2 * name.size() + 2));
    dir[at + 0x42] = static_cast<char>(type);
    put32(dir, at + 0x44, kFree);
    put32(dir, at + 0x48, right);
    put32(dir, at + 0x4C, child);
    put32(dir, at + 0x74, start);
    put32(dir, at + 0x78, size);
  };
  // The root entry's start and size describe the mini stream as a whole.
  entry(0, "Root Entry", 5, mini_start, static_cast<std::uint32_t>(mini.size()),
        streams.empty() ? kFree : 1, kFree);
  // Stream i sits at entry i + 1, so its right sibling is i + 2. Siblings follow the caller's
  // order and not the format's name order, so a lookup that relies on sorted names would miss
  // streams.
  for (std::size_t i = 0; i < streams.size(); ++i)
    entry(i + 1, streams[i].first, 2, out.starts[i],
          static_cast<std::uint32_t>(streams[i].second.size()), kFree,
          i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree);
  const std::uint32_t dir_start = add_chain(dir);
  // The table also needs entries for its own sectors, hence the loop: 131 sectors plus 1 exceed
  // 128 entries, so the count becomes 2, and 133 fit in 256.
  std::size_t fat_count = 1;
  while ((sectors.size() + fat_count) > fat_count * (S / 4)) ++fat_count;
  const auto first_fat = static_cast<std::uint32_t>(sectors.size());
  // fat has one entry per sector so far, so these land exactly at first_fat and onward.
  for (std::size_t i = 0; i < fat_count; ++i) fat.push_back(kFatSect);
  fat.resize(fat_count * (S / 4), kFree);
  std::string header(S, '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), sig, 8);
  put16(header, 0x18, 0x3E);
  put16(header, 0x1A, 3);
  put16(header, 0x1C, 0xFFFE);
  // Sizes are stored as powers of two: 9 for the 512 of S, and 6 below for 64-byte mini sectors.
  put16(header, 0x1E, 9);
  put16(header, 0x20, 6);
  put32(header, 0x2C, static_cast<std::uint32_t>(fat_count));
  put32(header, 0x30, dir_start);
  put32(header, 0x38, 4096);
  put32(header, 0x3C, mini_fat.empty() ? kEnd : mini_fat_start);
  put32(header, 0x40, static_cast<std::uint32_t>((mf.size() + S - 1) / S));
  put32(header, 0x44, kEnd);
  put32(header, 0x48, 0);
  for (std::size_t i = 0; i < 109; ++i)
    put32(header, 0x4C + 4 * i, i < fat_count ? first_fat + static_cast<std::uint32_t>(i) : kFree);
  out.bytes = header;
  for (const auto& s : sectors) out.bytes += s;
  out.fat_at = out.bytes.size();
  std::string fat_bytes(fat.size() * 4, '\0');
  for (std::size_t i = 0; i < fat.size(); ++i) put32(fat_bytes, 4 * i, fat[i]);
  out.bytes += fat_bytes;
  out.dir_at = S * (1 + dir_start);
  return out;
}

}  // namespace kl::testing
