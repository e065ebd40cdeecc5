/*
 * Makes random identifiers, millisecond timestamps and byte hashes. Both text forms format fresh
 * bytes from random_uuid_bytes and differ only in hyphens. No state is kept between calls.
 */
#include "base/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/log.hpp"

namespace kl {

namespace {

void fill_random(std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder.
    ssize_t n = getrandom(data + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator there is no safe identifier to hand out.
      log_diag("getrandom failed: errno {}", errno);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string hex(const std::array<std::uint8_t, 16>& bytes, bool hyphens) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i counts bytes, two digits each, so the hyphens follow digits 8, 12, 16 and 20.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b.data(), b.size());
  // Only the high nibble is replaced: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  return b;
}

std::string format_hex_id() {
  return hex(random_uuid_bytes(), false);
}

std::string format_uuid() {
  return hex(random_uuid_bytes(), true);
}

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  return duration_cast<milliseconds>(since).count();
}

std::int64_t now_millis() {
  return millis_since_epoch(std::chrono::system_clock::now());
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // As a signed char, a byte of 0x80 or more would sign-extend and flip the upper 56 bits of h in
  // the XOR.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace kl
