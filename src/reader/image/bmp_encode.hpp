// BMP encoding (what the window shows for pictures converted without compression).
#pragma once

#include <expected>
#include <string>

#include "reader/image/picture.hpp"

namespace kl {

// An 8-bit picture as a bottom-up BMP: 24-bit for grey and RGB, 32-bit with an alpha mask
// (BITMAPV4HEADER) when the picture has alpha. 16-bit samples keep their high byte.
std::expected<ImageBytes, std::string> encode_bmp(const Picture& pic);

}  // namespace kl
