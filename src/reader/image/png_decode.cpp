// PNG decoding through libpng, keeping 16-bit samples.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "reader/image/decoders.hpp"

namespace kl::image_detail {
namespace {

// State of one read. It lives in the caller's frame, so its vectors and strings outlast a longjmp
// out of libpng. libpng gets it twice: as the io pointer for read_bytes and as the error pointer
// for on_error.
struct PngRead {
  ByteView bytes;
  std::size_t pos = 0;
  bool validate = false;
  bool size_only = false;
  Picture pic;
  std::vector<png_bytep> rows;
  ImageBytes scratch;
  std::string error;
};

void read_bytes(png_structp png, png_bytep out, png_size_t len) {
  auto* job = static_cast<PngRead*>(png_get_io_ptr(png));
  // pos moves only after this check, so it stays at or below bytes.size() and the subtraction
  // cannot wrap. With 100 bytes and pos at 96, a request for 8 stops here, because png_error does
  // not return.
  if (job->bytes.size() - job->pos < len) png_error(png, "Read Error: 文件被截断");
  std::memcpy(out, job->bytes.data() + job->pos, len);
  job->pos += len;
}

void on_error(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngRead*>(png_get_error_ptr(png));
  if (job && job->error.empty()) job->error = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool run_png_read(PngRead& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (!png) {
    job.error = "png_create_read_struct 失败";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    job.error = "png_create_info_struct 失败";
    return false;
  }
  // Every failure from here on lands in this branch by longjmp with job.error already filled, so
  // it only frees the structs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job, read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  job.pic.width = width;
  job.pic.height = height;
  if (job.size_only) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  job.error = check_pixel_budget(width, height);
  // The budget is checked before anything is sized from width and height; the jump reuses the
  // cleanup above.
  if (!job.error.empty()) png_longjmp(png, 1);
  const int depth = png_get_bit_depth(png, info);
  const int colour = png_get_color_type(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Runs after the palette expansion is requested, so a palette picture with transparency ends
  // with four channels.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job.pic.channels = png_get_channels(png, info);
  job.pic.type = png_get_bit_depth(png, info) == 16 ? SampleType::U16 : SampleType::U8;
  const std::size_t stride = png_get_rowbytes(png, info);
  // The row pointers below are spaced by this stride, so libpng's row length after the
  // transformations must match the picture's own.
  if (stride != job.pic.row_bytes()) {
    job.error = "PNG 行长度异常";
    png_longjmp(png, 1);
  }
  // A validating read needs one row of memory, unless the file is interlaced: its passes each fill
  // in parts of the whole picture, so that takes the full buffer.
  if (job.validate && passes == 1) {
    job.scratch.resize(stride);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job.scratch.data(), nullptr);
  } else {
    job.pic.data.resize(stride * height);
    job.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) job.rows[y] = job.pic.data.data() + y * stride;
    png_read_image(png, job.rows.data());
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::expected<Picture, std::string> decode_png(ByteView bytes, bool validate) {
  PngRead job{bytes, 0, validate, false, {}, {}, {}, {}};
  if (!run_png_read(job)) return std::unexpected(std::move(job.error));
  // Validation hands back the dimensions and sample layout without pixels.
  if (validate) job.pic.data.clear();
  return std::move(job.pic);
}

std::expected<PictureSize, std::string> png_size(ByteView bytes) {
  PngRead job{bytes, 0, false, true, {}, {}, {}, {}};
  if (!run_png_read(job)) return std::unexpected(std::move(job.error));
  return PictureSize{ImageFormat::Png, job.pic.width, job.pic.height};
}

}  // namespace kl::image_detail
