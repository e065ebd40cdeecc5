// Decoding pictures from bytes, the format recognised from the content (never from a name).
// Every decoder reads the picture's size from its header first and refuses a picture above
// the pixel budget (picture.hpp) before it takes pixel memory. Errors are the decoder
// library's own description of the fault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "reader/image/picture.hpp"

namespace kl {

enum class ImageFormat : std::uint8_t { Jpeg, Png, Gif, Webp, Bmp, Tiff };

// The format of the leading bytes, or none.
std::optional<ImageFormat> sniff_image_format(ByteView bytes);

// Decodes the picture (a GIF's first frame, a TIFF's first page, an animated WebP's first
// frame) in its own sample layout: 8 or 16 bits per sample where the format has them
// (PNG, TIFF), 32-bit floats for floating-point TIFFs, 8 bits otherwise.
std::expected<Picture, std::string> decode_image(ByteView bytes);

// Proves that the bytes decode (the same answer as decode_image) without keeping the
// pixels where the format allows it: JPEG and non-interlaced PNG are decoded row by row.
std::expected<void, std::string> validate_image(ByteView bytes);

struct PictureSize {
  ImageFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The format and size from the header alone.
std::expected<PictureSize, std::string> read_picture_size(ByteView bytes);

// JPEG XL: the first frame as 8-bit samples (floats through unit_floats_to_bytes). Errors are
// complete user-facing texts ("JXL 打开失败：..." and the other JXL texts).
std::expected<Picture, std::string> decode_jxl(ByteView bytes);

// HEIC/HEIF: the primary picture as 8-bit RGB or RGBA.
std::expected<Picture, std::string> decode_heif(ByteView bytes);

}  // namespace kl
