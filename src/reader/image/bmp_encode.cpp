/*
 * Writes a picture as a complete BMP file in memory. The samples are first brought to 8 bits, then
 * all sizes are computed in 64 bits and checked before the first byte is written. Headers and
 * pixel rows are appended in file order and nothing is patched later, so offset and total must
 * agree with what follows.
 */
#include "reader/image/bmp_encode.hpp"

namespace kl {
namespace {

void put16(ImageBytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
// Writes the low byte first whatever the host's byte order: 40 becomes 28 00 00 00.
void put32(ImageBytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::expected<ImageBytes, std::string> encode_bmp(const Picture& input) {
  auto eight = to_rgb_8bit(input);
  if (!eight) return std::unexpected(eight.error());
  const Picture& pic = *eight;
  // BMP stores both dimensions as signed 32-bit numbers, and a negative height would mean top-down
  // rows.
  if (!pic.valid() || pic.width > 0x7FFFFFFF || pic.height > 0x7FFFFFFF) {
    return std::unexpected(std::string("位图为空或尺寸无效"));
  }
  const bool alpha = pic.channels == 4;
  const std::uint32_t bpp = alpha ? 32 : 24;
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3) & ~3
  // gives 16, so pad is 1.
  const std::uint64_t row = (std::uint64_t{pic.width} * bpp / 8 + 3) & ~std::uint64_t{3};
  const std::uint32_t header = alpha ? 108 : 40;
  const std::uint64_t offset = 14 + header;
  const std::uint64_t total = offset + row * pic.height;
  if (total > 0xFFFFFFFFu) return std::unexpected(std::string("BMP 超过 4 GiB"));
  ImageBytes out;
  out.reserve(total);
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(total));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(offset));
  put32(out, header);
  put32(out, pic.width);
  put32(out, pic.height);  // positive: bottom-up
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(bpp));
  put32(out, alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  put32(out, static_cast<std::uint32_t>(row * pic.height));
  put32(out, 2835);  // 72 dpi
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  // Five fields and twelve zeros of 4 bytes add 68 to the first 40, which makes the 108 given as
  // the header size.
  if (alpha) {
    put32(out, 0x00FF0000);  // red
    put32(out, 0x0000FF00);  // green
    put32(out, 0x000000FF);  // blue
    put32(out, 0xFF000000);  // alpha
    put32(out, 0x73524742);  // 'sRGB'
    for (int i = 0; i < 12; ++i) put32(out, 0);  // endpoints and gamma, unused with sRGB
  }
  const std::size_t pad = row - std::size_t{pic.width} * bpp / 8;
  for (std::uint32_t y = pic.height; y-- > 0;) {
    const std::uint8_t* s = pic.data.data() + std::size_t{y} * pic.row_bytes();
    for (std::uint32_t x = 0; x < pic.width; ++x, s += pic.channels) {
      out.push_back(s[2]);
      out.push_back(s[1]);
      out.push_back(s[0]);
      if (alpha) out.push_back(s[3]);
    }
    out.insert(out.end(), pad, 0);
  }
  return out;
}

}  // namespace kl
