// PNG encoding of 8-bit RGBA pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kl {

// Encodes `height` rows of `width` RGBA pixels, rows `stride` bytes apart. Returns the PNG
// file, or libpng's description of what failed.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const std::uint8_t* pixels,
                                                                      int width, int height,
                                                                      std::size_t stride);

}  // namespace kl
