/*
 * Checks picture sizes against the pixel limit and converts pictures to 8-bit forms. to_8bit is
 * the first step of the other two conversions: they pass on its refusal of float samples and then
 * only have to deal with the channel count.
 */
#include "reader/image/picture.hpp"

#include <fmt/format.h>

namespace kl {

std::string check_pixel_budget(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("图片尺寸无效（{}×{}）", width, height);
  // Each side is tested alone first, so the product is at most 10^16 and cannot wrap in 64 bits.
  if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
      width * height > kMaxPicturePixels) {
    return fmt::format("图片像素过多（{}×{}，上限 {} 像素）", width, height, kMaxPicturePixels);
  }
  return {};
}

std::expected<Picture, std::string> to_8bit(const Picture& p) {
  if (p.type == SampleType::U8) return p;
  if (p.type == SampleType::F32) return std::unexpected(std::string("不支持浮点样本"));
  Picture out{p.width, p.height, p.channels, SampleType::U8, {}};
  const std::size_t n = p.data.size() / 2;
  out.data.resize(n);
  const auto* s = reinterpret_cast<const std::uint16_t*>(p.data.data());
  // Dropping the low byte truncates: 0x12FF becomes 0x12, and 65535 becomes 255.
  for (std::size_t i = 0; i < n; ++i) out.data[i] = static_cast<std::uint8_t>(s[i] >> 8);
  return out;
}

std::expected<Picture, std::string> to_opaque_8bit(const Picture& p) {
  auto eight = to_8bit(p);
  if (!eight) return eight;
  if (eight->channels == 1 || eight->channels == 3) return eight;
  // Also the index of the alpha sample, which follows the colour samples.
  const std::uint8_t colour = eight->channels == 2 ? 1 : 3;
  Picture out{p.width, p.height, colour, SampleType::U8, {}};
  const std::size_t pixels = std::size_t{p.width} * p.height;
  out.data.resize(pixels * colour);
  const std::uint8_t* s = eight->data.data();
  std::uint8_t* d = out.data.data();
  for (std::size_t i = 0; i < pixels; ++i, s += colour + 1, d += colour) {
    const unsigned a = s[colour];
    for (unsigned c = 0; c < colour; ++c) {
      // Blends with white; the 127 rounds to nearest. Grey 100 at alpha 128 gives (12800 + 32385 +
      // 127) / 255 = 177, and alpha 0 gives 255.
      d[c] = static_cast<std::uint8_t>((s[c] * a + 255u * (255u - a) + 127u) / 255u);
    }
  }
  return out;
}

std::expected<Picture, std::string> to_rgb_8bit(const Picture& p) {
  auto eight = to_8bit(p);
  if (!eight) return eight;
  // RGB and RGBA are already in the wanted form, so only grey, with or without alpha, goes on.
  if (eight->channels >= 3) return eight;
  const bool alpha = eight->channels == 2;
  Picture out{p.width, p.height, static_cast<std::uint8_t>(alpha ? 4 : 3), SampleType::U8, {}};
  const std::size_t pixels = std::size_t{p.width} * p.height;
  out.data.resize(pixels * out.channels);
  const std::uint8_t* s = eight->data.data();
  std::uint8_t* d = out.data.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    // The grey value is repeated in all three colours; alpha is carried over, not blended as in
    // to_opaque_8bit.
    d[0] = d[1] = d[2] = s[0];
    if (alpha) d[3] = s[1];
    s += eight->channels;
    d += out.channels;
  }
  return out;
}

}  // namespace kl
