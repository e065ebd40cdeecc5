// Content-sniffed decoding, sample layouts, and the PNG and BMP writers.
#include <gtest/gtest.h>
#include <png.h>

#include "images/support.hpp"
#include "reader/image/bmp_encode.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/orient.hpp"
#include "reader/image/png_encode.hpp"

namespace kl {
namespace {

using test::fixture;
using test::read_bytes;

// Only the bytes are passed on, never the file name, so the format has to come from the content.
// Size, channel count and sample type must match too: 16-bit and float samples are not reduced to
// 8 bits, and the GIF comes out with four channels.
TEST(Decode, FormatsFromTheirContent) {
  struct Case {
    const char* file;
    ImageFormat format;
    std::uint32_t w, h;
    std::uint8_t channels;
    SampleType type;
  };
  const Case cases[] = {
      {"photo.jpg", ImageFormat::Jpeg, 640, 480, 3, SampleType::U8},
      {"photo.PNG", ImageFormat::Png, 640, 480, 3, SampleType::U8},
      {"alpha.png", ImageFormat::Png, 400, 300, 4, SampleType::U8},
      {"anim.gif", ImageFormat::Gif, 500, 200, 4, SampleType::U8},  // first frame only
      {"pic.webp", ImageFormat::Webp, 640, 480, 3, SampleType::U8},
      {"pic.bmp", ImageFormat::Bmp, 640, 480, 3, SampleType::U8},
      {"grey16.tif", ImageFormat::Tiff, 400, 300, 1, SampleType::U16},
      {"rgb16.tif", ImageFormat::Tiff, 500, 375, 3, SampleType::U16},
      {"rgb8.tif", ImageFormat::Tiff, 640, 480, 3, SampleType::U8},
      {"tiled16.tif", ImageFormat::Tiff, 640, 480, 3, SampleType::U16},
      {"float.tif", ImageFormat::Tiff, 4, 3, 1, SampleType::F32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_bytes(fixture(c.file));
    ASSERT_EQ(sniff_image_format(bytes), c.format);
    auto pic = decode_image(bytes);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->width, c.w);
    EXPECT_EQ(pic->height, c.h);
    EXPECT_EQ(pic->channels, c.channels);
    EXPECT_EQ(pic->type, c.type);
    EXPECT_TRUE(pic->valid());
    // The validity check has to agree with the decoder, here for files that decode and further
    // down for a truncated one.
    EXPECT_TRUE(validate_image(bytes));
  }
}

TEST(Decode, GifFirstFrameOnly) {
  auto pic = decode_image(read_bytes(fixture("anim.gif")));
  ASSERT_TRUE(pic);
  // Frame 1 is red, frame 2 blue.
  EXPECT_EQ(pic->data[0], 255);
  // The first pixel has full red and no blue, so the second frame was not drawn over the first.
  EXPECT_EQ(pic->data[2], 0);
}

// A cut-off JPEG is an error and not a partly filled picture. SVG text and empty input are refused
// as well.
TEST(Decode, RefusesWhatItCannotRead) {
  const auto truncated = read_bytes(fixture("truncated.jpg"));
  auto r = decode_image(truncated);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Premature end of JPEG file");
  EXPECT_FALSE(validate_image(truncated));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  EXPECT_FALSE(decode_image(ByteView(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size())));
  EXPECT_FALSE(decode_image({}));
  // The cuts hit different parts of a PNG: 4 bytes end inside the 8-byte signature, 20 inside the
  // IHDR chunk, and 60 lie past IHDR, which ends at byte 33, but well short of the whole picture.
  for (std::size_t cut : {4u, 20u, 60u}) {
    auto png = read_bytes(fixture("photo.PNG"));
    png.resize(cut);
    EXPECT_FALSE(decode_image(png)) << cut;
  }
}

// Reads bit depth and colour type from a PNG's IHDR.
std::pair<int, int> png_layout(const ImageBytes& png) {
  // The signature takes 8 bytes, the chunk length and type 4 each, width and height 4 each. That
  // puts the bit depth at offset 24 and the colour type at 25.
  return {png.at(24), png.at(25)};
}

// The encoder derives depth and colour type from the picture's sample type and channels. PNG is
// lossless, so decoding the output must give back identical bytes, 16-bit samples included.
TEST(Decode, PngKeepsTheSampleLayout) {
  struct Case {
    const char* file;
    int depth, colour;
  };
  const Case cases[] = {
      {"grey16.tif", 16, PNG_COLOR_TYPE_GRAY},
      {"rgb16.tif", 16, PNG_COLOR_TYPE_RGB},
      {"rgb8.tif", 8, PNG_COLOR_TYPE_RGB},
      {"alpha.png", 8, PNG_COLOR_TYPE_RGBA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto pic = decode_image(read_bytes(fixture(c.file)));
    ASSERT_TRUE(pic);
    auto png = encode_png(*pic);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png_layout(*png), std::make_pair(c.depth, c.colour));
    // Round trip: the same samples come back.
    auto back = decode_image(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, pic->data);
  }
  // PNG has no floating-point samples, so the encoder reports an error and does not convert them
  // silently.
  auto f = decode_image(read_bytes(fixture("float.tif")));
  ASSERT_TRUE(f);
  EXPECT_FALSE(encode_png(*f));
}

// One file has three channels and the other four, so the round trip also proves that alpha
// survives the BMP writer and the decoder.
TEST(Decode, BmpWriterRoundTrip) {
  for (const char* file : {"photo.jpg", "alpha.png"}) {
    SCOPED_TRACE(file);
    auto pic = decode_image(read_bytes(fixture(file)));
    ASSERT_TRUE(pic);
    auto bmp = encode_bmp(*pic);
    ASSERT_TRUE(bmp) << bmp.error();
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    auto back = decode_image(*bmp);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->data, pic->data);
  }
}

// JPEG XL and HEIF are called through decoders of their own, not through decode_image. Handing a
// JPEG to the JXL decoder must give an error with its fixed prefix.
TEST(Decode, JpegXlAndHeif) {
  auto jxl = decode_jxl(read_bytes(fixture("pic.jxl")));
  ASSERT_TRUE(jxl) << jxl.error();
  EXPECT_EQ(jxl->width, 640u);
  EXPECT_EQ(jxl->height, 480u);
  EXPECT_EQ(jxl->channels, 3);
  auto bad = decode_jxl(read_bytes(fixture("photo.jpg")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("JXL 打开失败：")) << bad.error();
  auto heif = decode_heif(read_bytes(fixture("pic.heic")));
  ASSERT_TRUE(heif) << heif.error();
  EXPECT_EQ(heif->width, 640u);
  EXPECT_EQ(heif->height, 480u);
}

TEST(Decode, Orientations) {
  // 3 x 2 picture with distinct samples; where does the top-left sample (1) land?
  Picture p{3, 2, 1, SampleType::U8, {1, 2, 3, 4, 5, 6}};
  struct Case {
    std::uint16_t o;
    std::uint32_t w, h;
    ImageBytes data;
  };
  // The input rows are 1 2 3 and 4 5 6. Orientation 6 turns them clockwise, so the left column
  // read upwards becomes the first row: 4 1, then 5 2, then 6 3. Values 5 to 8 swap width and
  // height, and 9, outside the EXIF range of 1 to 8, leaves the picture as it is.
  const Case cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    // The same source picture serves all cases, so apply_orientation has to return a new picture
    // and leave p unchanged.
    Picture r = apply_orientation(p, c.o);
    EXPECT_EQ(r.width, c.w) << c.o;
    EXPECT_EQ(r.height, c.h) << c.o;
    EXPECT_EQ(r.data, c.data) << c.o;
  }
}

}  // namespace
}  // namespace kl
