// Bounded deflate decompression of payloads held in memory: the output grows with the bytes
// actually produced and stops at a cap, so a small bomb cannot take the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kl {

enum class InflateForm : std::uint8_t {
  Raw,   // a bare deflate stream
  Zlib,  // RFC 1950
  Gzip,  // RFC 1952
};

struct InflateError {
  std::string text;       // the decompressor's text ("invalid stored block lengths", ...)
  bool over_cap = false;  // the output went over the cap
};

// The whole stream decompressed, to its end; at most `cap` bytes of output.
std::expected<std::string, InflateError> inflate_bounded(std::string_view input, InflateForm form,
                                                         std::size_t cap);
// The same into `out`, whose storage is reused (readers of many payloads keep one buffer).
// On failure `out` holds what was produced, or nothing when the output went over the cap.
std::expected<void, InflateError> inflate_bounded_into(std::string& out, std::string_view input,
                                                       InflateForm form, std::size_t cap);

}  // namespace kl
