// BMP decoding through stb_image (BMP only), which reads the 1 to 32-bit variants.
#include <climits>

#include "reader/image/decoders.hpp"

#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <memory>

namespace kl::image_detail {

// stb_image takes the length as an int, so the INT_MAX check has to come before the casts here and
// in decode_bmp, which calls this first.
std::expected<PictureSize, std::string> bmp_size(ByteView bytes) {
  if (bytes.size() > INT_MAX) return std::unexpected(std::string("BMP 文件过大"));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp)) {
    return std::unexpected(std::string(stbi_failure_reason()));
  }
  return PictureSize{ImageFormat::Bmp, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::expected<Picture, std::string> decode_bmp(ByteView bytes) {
  auto size = bmp_size(bytes);
  if (!size) return std::unexpected(size.error());
  // The budget is checked on the header's size, before stb_image allocates the pixels.
  if (auto b = check_pixel_budget(size->width, size->height); !b.empty()) return std::unexpected(b);
  int w = 0, h = 0, comp = 0;
  // The last argument 0 keeps the file's own channel count, which comes back in comp. The pointer
  // frees the buffer with stb_image's own function on each return.
  std::unique_ptr<stbi_uc, void (*)(void*)> px(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 0),
      stbi_image_free);
  if (!px) return std::unexpected(std::string(stbi_failure_reason()));
  if (comp < 1 || comp > 4) return std::unexpected(std::string("BMP 通道数异常"));
  Picture pic{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
              static_cast<std::uint8_t>(comp), SampleType::U8, {}};
  // stb_image returns rows without padding, so this copy relies on row_bytes() being width times
  // comp for 8-bit samples.
  pic.data.assign(px.get(), px.get() + pic.row_bytes() * pic.height);
  return pic;
}

}  // namespace kl::image_detail
