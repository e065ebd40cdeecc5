/*
 * Shrinks wide pictures to a fixed-width JPEG. Cheap checks come first, then decoding, flattening
 * to opaque 8-bit, resizing and encoding, and any step that fails ends in an empty result.
 */
#include "reader/image/thumbnail.hpp"

#include <cmath>

#include "reader/image/decode.hpp"
#include "reader/image/jpeg_encode.hpp"
#include "reader/image/resample.hpp"

namespace kl {

std::uint32_t thumbnail_height(std::uint32_t width, std::uint32_t height) {
  // 4000 x 3000 gives a factor of 0.08 and a height of 240; 10000 x 10 gives 0.32, which rounds to
  // 0 and is raised to 1.
  const float factor = static_cast<float>(kThumbnailWidth) / static_cast<float>(width);
  const float h = std::round(static_cast<float>(height) * factor);
  std::uint32_t out = 0;
  if (std::isnan(h) || h < 0.0f) {
    // Converting a float outside the 32-bit range is undefined, so these cases are settled first.
    // A zero width lands here too: the factor is infinite, and times a zero height it is NaN.
    out = 0;
  } else if (h > 4294967040.0f) {
    out = 4294967295u;
  } else {
    out = static_cast<std::uint32_t>(h);
  }
  return out == 0 ? 1 : out;
}

std::optional<ImageBytes> make_thumbnail_jpeg(ByteView bytes) {
  // The size first: a picture that is narrow enough is not decoded at all.
  auto size = read_picture_size(bytes);
  if (!size || size->width <= kThumbnailWidth) return std::nullopt;
  auto decoded = decode_image(bytes);
  if (!decoded || decoded->width <= kThumbnailWidth) return std::nullopt;
  auto opaque = to_opaque_8bit(*decoded);
  if (!opaque) return std::nullopt;
  const Picture small =
      resize_triangle(*opaque, kThumbnailWidth, thumbnail_height(opaque->width, opaque->height));
  auto jpeg = encode_jpeg(small, kThumbnailQuality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace kl
