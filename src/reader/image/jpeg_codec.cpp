// JPEG decoding and encoding through libjpeg-turbo's libjpeg API.
#include <cstdio>  // jpeglib.h needs FILE
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "reader/image/decoders.hpp"
#include "reader/image/jpeg_encode.hpp"

namespace kl {
namespace {

// `pub` must stay the first member: libjpeg only knows a pointer to it, and on_error_exit casts
// that pointer back to the whole ErrorMgr.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is saved first, then control goes
// back to the setjmp of the running function, which cleans up.
void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Warnings are silent, except that a stream cut short is a failure: libjpeg would pad it
// with grey and call the picture whole.
void on_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings, the others trace messages. on_error_exit formats the message now
  // pending, so the caller receives this warning's text as the error.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error_exit(cinfo);
}

void init_errors(ErrorMgr& err) {
  // This fills in the whole table, so the two handlers must be replaced after it.
  jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.emit_message = on_message;
  err.text[0] = 0;
}

}  // namespace

namespace image_detail {

namespace {

// CMYK JPEGs (Adobe, stored inverted) to RGB.
void cmyk_row_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  // Inverted storage means 255 is no ink, so a product scaled by 255 is enough: 200 with k = 128
  // gives 25600 / 255 = 100, and k = 0 gives black.
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = in[3];
    out[0] = static_cast<std::uint8_t>(in[0] * k / 255);
    out[1] = static_cast<std::uint8_t>(in[1] * k / 255);
    out[2] = static_cast<std::uint8_t>(in[2] * k / 255);
  }
}

}  // namespace

std::expected<PictureSize, std::string> jpeg_size(ByteView bytes) {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  init_errors(err);
  cinfo.err = &err.pub;
  // Set before the first libjpeg call, since each of them may jump here.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(err.text));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  PictureSize size{ImageFormat::Jpeg, cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  return size;
}

namespace {

// The state a decode fills in. It lives in the caller's frame: after a longjmp only what is
// reached through this reference is read back.
struct JpegDecode {
  ByteView bytes;
  bool validate = false;
  Picture pic;
  ImageBytes row;
  std::string error;
};

// A longjmp skips destructors, so locals here must not own memory; buffers and strings belong in
// `job`. libjpeg's own memory is released by jpeg_destroy_decompress on both ways out.
bool run_jpeg_decode(JpegDecode& job) {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  init_errors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    // An error set before the jump, such as the budget refusal, is kept; otherwise libjpeg's text
    // is used.
    if (job.error.empty()) job.error = err.text;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  job.error = check_pixel_budget(cinfo.image_width, cinfo.image_height);
  // Jumps by hand to share the cleanup above, before any pixel memory is taken.
  if (!job.error.empty()) std::longjmp(err.jump, 1);
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so both are asked for as CMYK and
  // converted row by row below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  Picture& pic = job.pic;
  pic.width = cinfo.output_width;
  pic.height = cinfo.output_height;
  // output_components is 4 for CMYK, but the picture keeps 3. That is why the scratch row is sized
  // from output_components and not from out_row.
  pic.channels = cmyk ? 3 : static_cast<std::uint8_t>(cinfo.output_components);
  const std::size_t out_row = pic.row_bytes();
  job.row.resize(std::size_t{cinfo.output_width} * cinfo.output_components);
  // When validating, every row is decoded into the scratch row and dropped; the picture returned
  // has its size but no data, so valid() is false for it.
  if (!job.validate) pic.data.resize(out_row * pic.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const std::size_t y = cinfo.output_scanline;
    std::uint8_t* target =
        (job.validate || cmyk) ? job.row.data() : pic.data.data() + y * out_row;
    JSAMPROW rows[1] = {target};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk && !job.validate) {
      cmyk_row_to_rgb(job.row.data(), pic.data.data() + y * out_row, pic.width);
    }
  }
  // Reads on to the end marker, so a stream cut off after the last row can still fail through
  // on_message.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

std::expected<Picture, std::string> decode_jpeg(ByteView bytes, bool validate) {
  JpegDecode job{bytes, validate, {}, {}, {}};
  if (!run_jpeg_decode(job)) return std::unexpected(std::move(job.error));
  return std::move(job.pic);
}

}  // namespace image_detail

namespace {

struct JpegEncode {
  const Picture* pic = nullptr;
  int quality = 0;
  // Passed in as null, so libjpeg allocates the buffer with malloc and grows it as needed.
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  std::string error;
};

bool run_jpeg_encode(JpegEncode& job) {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  init_errors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    job.error = err.text;
    return false;
  }
  const Picture& pic = *job.pic;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job.mem, &job.mem_size);
  cinfo.image_width = pic.width;
  cinfo.image_height = pic.height;
  cinfo.input_components = pic.channels;
  cinfo.in_color_space = pic.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so it must be set by now; they would also overwrite a
  // quality set earlier.
  jpeg_set_defaults(&cinfo);
  // TRUE caps the quantisation values at 255, as baseline JPEG needs.
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = pic.row_bytes();
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {
        const_cast<std::uint8_t*>(pic.data.data() + std::size_t{cinfo.next_scanline} * stride)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<ImageBytes, std::string> encode_jpeg(const Picture& pic, int quality) {
  // valid() guarantees that data holds every row, which the row pointers in run_jpeg_encode rely
  // on.
  if (!pic.valid() || pic.type != SampleType::U8 || (pic.channels != 1 && pic.channels != 3)) {
    return std::unexpected(std::string("JPEG 只接受 8 位灰度或 RGB 位图"));
  }
  JpegEncode job{&pic, quality, nullptr, 0, {}};
  const bool ok = run_jpeg_encode(job);
  ImageBytes out;
  // The pointer and size are final only after jpeg_finish_compress, so they are read only on
  // success.
  if (ok) out.assign(job.mem, job.mem + job.mem_size);
  std::free(job.mem);
  if (!ok) return std::unexpected(std::move(job.error));
  return out;
}

}  // namespace kl
