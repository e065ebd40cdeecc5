// PNG encoding: 8-bit RGBA rows (page images) and decoded pictures in their own layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "reader/image/picture.hpp"

namespace kl {

// Encodes `height` rows of `width` RGBA pixels, rows `stride` bytes apart. Returns the PNG
// file, or libpng's description of what failed.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const std::uint8_t* pixels,
                                                                      int width, int height,
                                                                      std::size_t stride);

// A picture as PNG in its own sample layout: 8 or 16-bit grey, grey with alpha, RGB or RGBA
// (16-bit samples written big-endian). Other layouts (floating-point samples) are refused.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Picture& pic);

}  // namespace kl
