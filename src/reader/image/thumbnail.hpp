// Thumbnails: a JPEG 320 pixels wide at quality 80 of any picture the decoders read.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/image/picture.hpp"

namespace kl {

inline constexpr std::uint32_t kThumbnailWidth = 320;
inline constexpr int kThumbnailQuality = 80;

// The JPEG bytes, or none when the input cannot be decoded, is not wider than 320 pixels,
// or cannot be encoded (the caller then hands out its input). No EXIF orientation is applied.
// Transparent parts are put on white; 16-bit samples keep their high byte.
std::optional<ImageBytes> make_thumbnail_jpeg(ByteView bytes);

// The thumbnail height for a picture of width x height: height x (320 / width) in single
// precision, rounded half away from zero, at least 1, saturated to 32 bits.
std::uint32_t thumbnail_height(std::uint32_t width, std::uint32_t height);

}  // namespace kl
