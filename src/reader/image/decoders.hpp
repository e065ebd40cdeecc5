// The per-format decoders behind decode_image (one file each).
#pragma once

#include <expected>
#include <string>

#include "reader/image/decode.hpp"

namespace kl::image_detail {

// With `validate` the pixels may be discarded as they are decoded (the result is then an
// empty Picture carrying only the size).
std::expected<Picture, std::string> decode_jpeg(ByteView bytes, bool validate);
std::expected<Picture, std::string> decode_png(ByteView bytes, bool validate);
std::expected<Picture, std::string> decode_gif(ByteView bytes);
std::expected<Picture, std::string> decode_webp(ByteView bytes);
std::expected<Picture, std::string> decode_bmp(ByteView bytes);
std::expected<Picture, std::string> decode_tiff(ByteView bytes);

std::expected<PictureSize, std::string> jpeg_size(ByteView bytes);
std::expected<PictureSize, std::string> png_size(ByteView bytes);
std::expected<PictureSize, std::string> gif_size(ByteView bytes);
std::expected<PictureSize, std::string> webp_size(ByteView bytes);
std::expected<PictureSize, std::string> bmp_size(ByteView bytes);
std::expected<PictureSize, std::string> tiff_size(ByteView bytes);

}  // namespace kl::image_detail
