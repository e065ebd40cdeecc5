// Random identifiers, the 64-bit FNV-1a hash behind document ids and line hashes, and the
// clock the program stamps its records with.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kl {

// 16 bytes of a version-4 UUID drawn from the kernel's cryptographic generator (getrandom).
std::array<std::uint8_t, 16> random_uuid_bytes();

// A new random identifier: a version-4 UUID as 32 lower-case hexadecimal digits, no hyphens.
// Names temporary files, the data folder's write probe, link ids and pop-out labels.
std::string format_hex_id();

// A new random UUID in its usual text form, 8-4-4-4-12 lower-case hexadecimal digits.
std::string format_uuid();

// Whole milliseconds since 1970-01-01 00:00:00 UTC, truncated; 0 for a time before 1970
// (a clock set back that far must not stamp records with negative times).
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// millis_since_epoch of the system clock now.
std::int64_t now_millis();

// 64-bit FNV-1a of the bytes (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace kl
