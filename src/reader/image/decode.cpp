/*
 * Recognises six formats by their leading bytes and passes the bytes to the matching decoder or
 * size reader. Decoding, validation and size reading all begin with the same sniff, so they agree
 * on the format. JPEG XL and HEIF are not among the six and end as unknown here. A new format
 * needs a test in the sniff and a case in both switches.
 */
#include "reader/image/decode.hpp"

#include <cstring>

#include "reader/image/decoders.hpp"

namespace kl {

using namespace image_detail;

namespace {

bool starts(ByteView b, std::size_t at, const char* magic) {
  // The length comes from strlen, so a magic with a zero byte would be cut short; the TIFF test
  // below compares such bytes one by one.
  const std::size_t n = std::strlen(magic);
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

const char* kUnknown = "无法识别的图片格式";

}  // namespace

std::optional<ImageFormat> sniff_image_format(ByteView b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts(b, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) return ImageFormat::Gif;
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is not compared.
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return ImageFormat::Webp;
  // Two letters are enough here, so other data that starts with "BM" is left for the BMP decoder
  // to reject.
  if (starts(b, 0, "BM")) return ImageFormat::Bmp;
  if (starts(b, 0, "II*") || starts(b, 0, "MM")) {
    if (b.size() >= 4 && ((b[0] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                          (b[0] == 'M' && b[2] == 0 && b[3] == 0x2A))) {
      return ImageFormat::Tiff;
    }
  }
  return std::nullopt;
}

std::expected<Picture, std::string> decode_image(ByteView bytes) {
  auto f = sniff_image_format(bytes);
  if (!f) return std::unexpected(std::string(kUnknown));
  switch (*f) {
    case ImageFormat::Jpeg: return decode_jpeg(bytes, false);
    case ImageFormat::Png: return decode_png(bytes, false);
    case ImageFormat::Gif: return decode_gif(bytes);
    case ImageFormat::Webp: return decode_webp(bytes);
    case ImageFormat::Bmp: return decode_bmp(bytes);
    case ImageFormat::Tiff: return decode_tiff(bytes);
  }
  return std::unexpected(std::string(kUnknown));
}

std::expected<void, std::string> validate_image(ByteView bytes) {
  auto f = sniff_image_format(bytes);
  if (!f) return std::unexpected(std::string(kUnknown));
  // Only the JPEG and PNG decoders have a validating mode. The other formats are decoded in full
  // and the picture is dropped on return.
  std::expected<Picture, std::string> r;
  if (*f == ImageFormat::Jpeg) {
    r = decode_jpeg(bytes, true);
  } else if (*f == ImageFormat::Png) {
    r = decode_png(bytes, true);
  } else {
    r = decode_image(bytes);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<PictureSize, std::string> read_picture_size(ByteView bytes) {
  auto f = sniff_image_format(bytes);
  if (!f) return std::unexpected(std::string(kUnknown));
  switch (*f) {
    case ImageFormat::Jpeg: return jpeg_size(bytes);
    case ImageFormat::Png: return png_size(bytes);
    case ImageFormat::Gif: return gif_size(bytes);
    case ImageFormat::Webp: return webp_size(bytes);
    case ImageFormat::Bmp: return bmp_size(bytes);
    case ImageFormat::Tiff: return tiff_size(bytes);
  }
  return std::unexpected(std::string(kUnknown));
}

}  // namespace kl
