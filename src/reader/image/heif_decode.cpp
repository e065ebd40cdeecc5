// HEIC/HEIF decoding through libheif: the primary picture, with its stored rotation and
// mirroring applied, as 8-bit RGB or RGBA.
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "reader/image/codec_libraries.hpp"
#include "reader/image/decode.hpp"

namespace kl {

std::expected<Picture, std::string> decode_heif(ByteView bytes) {
  // The loaded library, or the reason it could not be loaded; each libheif call below goes through
  // this table.
  const auto& loaded = heif_api();
  if (!loaded) return std::unexpected(fmt::format("HEIF 解码器不可用：{}", loaded.error()));
  const HeifApi& heif = *loaded;
  // The context reads `bytes` in place, so the view has to stay alive until the context is freed.
  // Being declared before the handle and the image, it is released after both.
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif.heif_context_alloc(), heif.heif_context_free);
  if (!ctx) return std::unexpected(std::string("HEIF 解码器创建失败"));
  heif_error err =
      heif.heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return std::unexpected(std::string(err.message));
  heif_image_handle* raw_handle = nullptr;
  err = heif.heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok) return std::unexpected(std::string(err.message));
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      raw_handle, heif.heif_image_handle_release);
  const int w = heif.heif_image_handle_get_width(handle.get());
  const int h = heif.heif_image_handle_get_height(handle.get());
  // Rejecting negative sizes first matters, because check_pixel_budget takes unsigned values. Both
  // tests come before the costly decode.
  if (w <= 0 || h <= 0) return std::unexpected(std::string("HEIF 图片尺寸无效"));
  if (auto b = check_pixel_budget(w, h); !b.empty()) return std::unexpected(b);
  const bool alpha = heif.heif_image_handle_has_alpha_channel(handle.get());
  heif_image* raw_image = nullptr;
  // Interleaved output puts all channels in one plane, 4 bytes a pixel with alpha and 3 without,
  // which matches the layout of Picture.
  err = heif.heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr);
  if (err.code != heif_error_Ok) return std::unexpected(std::string(err.message));
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif.heif_image_release);
  // The size is asked again from the decoded image, since that is what describes the plane being
  // copied; it goes through the same budget check.
  const int iw = heif.heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif.heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || iw <= 0 || ih <= 0 || !check_pixel_budget(iw, ih).empty()) {
    return std::unexpected(std::string("HEIF 解码结果无效"));
  }
  Picture pic{static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih),
              static_cast<std::uint8_t>(alpha ? 4 : 3), SampleType::U8, {}};
  const std::size_t row = pic.row_bytes();
  // A stride shorter than a packed row would make the copy below run from one row into the next,
  // and past the plane at the last.
  if (static_cast<std::size_t>(stride) < row) return std::unexpected(std::string("HEIF 解码结果无效"));
  pic.data.resize(row * pic.height);
  // Rows are copied one at a time because the plane may be padded: with a width of 101 in RGB, a
  // row is 303 bytes while the stride may be 304.
  for (std::uint32_t y = 0; y < pic.height; ++y) {
    std::memcpy(pic.data.data() + y * row, plane + std::size_t(y) * stride, row);
  }
  return pic;
}

}  // namespace kl
