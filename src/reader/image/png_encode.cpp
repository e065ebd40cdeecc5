#include "reader/image/png_encode.hpp"

#include <png.h>

#include <csetjmp>

namespace kl {
namespace {

struct Sink {
  std::vector<std::uint8_t>* out;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    sink->out->insert(sink->out->end(), data, data + len);
  } catch (...) {  // nothing may unwind through libpng
    grown = false;
  }
  if (!grown) png_error(png, "内存不足");
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink) sink->error = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const std::uint8_t* pixels,
                                                                      int width, int height,
                                                                      std::size_t stride) {
  if (!pixels || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4) {
    return std::unexpected(std::string("位图为空或尺寸无效"));
  }
  std::vector<std::uint8_t> out;
  // Page images are mostly flat paper and are served locally. The fastest deflate level
  // without row filters keeps them about as small as the default adaptive filters (which
  // try five filters on every row and made up most of the encoding time) at a third of
  // the cost.
  out.reserve(static_cast<std::size_t>(width) * height / 8 + 1024);
  Sink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return std::unexpected(std::string("png_create_write_struct 失败"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("png_create_info_struct 失败"));
  }
  // Nothing with a destructor may live between setjmp and the last libpng call.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(sink.error.empty() ? std::string("libpng error") : sink.error);
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kl
