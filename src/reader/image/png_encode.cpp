/*
 * Turns pixel rows into a PNG file in memory. Both public functions check their input and choose a
 * Layout, then write_png owns the output vector and the job, and run_png_write drives libpng,
 * which hands finished bytes to write_bytes for appending. Failures inside libpng reach on_error,
 * which stores the text in the Sink and jumps back to run_png_write; write_png then returns that
 * text in place of the bytes.
 */
#include "reader/image/png_encode.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>

namespace kl {
namespace {

// Shared by the write and error callbacks. out points at the vector in write_png, which must
// outlive the libpng calls.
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
  // Raised after the catch block has ended, because png_error leaves by longjmp and must not jump
  // out of an active exception handler.
  if (!grown) png_error(png, "内存不足");
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink) sink->error = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Layout {
  int depth = 8;
  int colour = PNG_COLOR_TYPE_RGBA;
  bool swap16 = false;  // 16-bit samples in little-endian memory order
};

struct PngWrite {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  Layout layout;
  Sink sink;
};

// Nothing with a destructor is touched between setjmp and the last libpng call: the state
// lives in the caller's frame.
bool run_png_write(PngWrite& job) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.sink, on_error, on_warning);
  if (!png) {
    job.sink.error = "png_create_write_struct 失败";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    job.sink.error = "png_create_info_struct 失败";
    return false;
  }
  // Any libpng error arrives here; both structs exist by now, so both are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (job.sink.error.empty()) job.sink.error = "libpng error";
    return false;
  }
  png_set_write_fn(png, &job.sink, write_bytes, flush_nothing);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
               static_cast<png_uint_32>(job.height), job.layout.depth, job.layout.colour,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Row transformations are set once the header is out. PNG stores 16-bit samples high byte first,
  // so 0x1234, held in memory as 34 12, is written as 12 34.
  if (job.layout.swap16) png_set_swap(png);
  for (int y = 0; y < job.height; ++y) {
    png_write_row(png,
                  const_cast<png_bytep>(job.pixels + static_cast<std::size_t>(y) * job.stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> write_png(const std::uint8_t* pixels,
                                                                int width, int height,
                                                                std::size_t stride, Layout layout) {
  std::vector<std::uint8_t> out;
  // Page images are mostly flat paper and are served locally. The fastest deflate level
  // without row filters keeps them about as small as the default adaptive filters (which
  // try five filters on every row and made up most of the encoding time) at a third of
  // the cost.
  out.reserve(static_cast<std::size_t>(width) * height / 8 + 1024);
  // The job borrows pixels and out for this call only. The reserve above is a first guess: 1000 x
  // 2000 pixels give 251,024 bytes, and the vector grows past it if needed.
  PngWrite job{pixels, width, height, stride, layout, Sink{&out, {}}};
  if (!run_png_write(job)) return std::unexpected(std::move(job.sink.error));
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const std::uint8_t* pixels,
                                                                      int width, int height,
                                                                      std::size_t stride) {
  // A stride above width x 4 is allowed; the padding at the end of each row is skipped.
  if (!pixels || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4) {
    return std::unexpected(std::string("位图为空或尺寸无效"));
  }
  return write_png(pixels, width, height, stride, Layout{});
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Picture& pic) {
  if (pic.type == SampleType::F32) {
    return std::unexpected(std::string("PNG 不支持 32 位浮点样本"));
  }
  // write_png takes int, so larger dimensions are refused before the casts below could turn them
  // negative.
  if (!pic.valid() || pic.width > 0x7FFFFFFF || pic.height > 0x7FFFFFFF) {
    return std::unexpected(std::string("位图为空或尺寸无效"));
  }
  static constexpr int kColour[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  Layout layout;
  // Indexed by channel count less one, so 3 channels pick RGB; the count must be 1 to 4.
  layout.colour = kColour[pic.channels - 1];
  layout.depth = pic.type == SampleType::U16 ? 16 : 8;
  layout.swap16 = layout.depth == 16 && std::endian::native == std::endian::little;
  return write_png(pic.data.data(), static_cast<int>(pic.width), static_cast<int>(pic.height),
                   pic.row_bytes(), layout);
}

}  // namespace kl
