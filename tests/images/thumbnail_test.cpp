// Thumbnails: the size rule, the pinned triangle filter, the pixel budget.
#include <gtest/gtest.h>

#include "images/support.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/resample.hpp"
#include "reader/image/thumbnail.hpp"

namespace kl {
namespace {

using test::Dims;
using test::fixture;
using test::read_bytes;

TEST(Thumbnail, SizesAtTheBoundaries) {
  struct Case {
    const char* file;
    std::optional<Dims> expect;
  };
  const Case cases[] = {
      {"w320.png", std::nullopt},  // 320 wide: none, the caller keeps the picture
      {"w321x1.png", Dims{320, 1}},
      {"w1000x1.png", Dims{320, 1}},  // 0.32 rounds to 0, raised to 1
      {"photo.jpg", Dims{320, 240}},
      {"photo.PNG", Dims{320, 240}},
      {"alpha.png", Dims{320, 240}},
      {"pic.bmp", Dims{320, 240}},
      {"pic.webp", Dims{320, 240}},
      {"anim.gif", Dims{320, 128}},
      {"grey16.tif", Dims{320, 240}},
      {"rgb16.tif", Dims{320, 240}},
      {"huge-header.png", std::nullopt},
      {"truncated.jpg", std::nullopt},
      {"pic.jxl", std::nullopt},  // not in the content-recognised decoder set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto thumb = make_thumbnail_jpeg(read_bytes(fixture(c.file)));
    ASSERT_EQ(thumb.has_value(), c.expect.has_value());
    if (!thumb) continue;
    EXPECT_EQ((*thumb)[0], 0xFF);
    EXPECT_EQ((*thumb)[1], 0xD8);
    EXPECT_EQ(test::dims_of(*thumb), *c.expect);
  }
}

TEST(Thumbnail, HeightRule) {
  struct Case {
    std::uint32_t w, h, expect;
  };
  const Case cases[] = {{321, 1, 1},       {1000, 1, 1},     {640, 480, 240},   {4000, 3000, 240},
                        {641, 3, 1},       {330, 20, 19},    {321, 100000, 99688},
                        {1000, 1001, 320}, {400, 5, 4}};  // 5 x 0.8 = 4
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnail_height(c.w, c.h), c.expect) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, TriangleFilterWeights) {
  // 4 x 1 grey row [0, 100, 200, 255] to 2 x 1: f = 2; output 0 is centred at 1.0 and takes
  // samples 0 and 1 (distance 0.5, weight 0.75 each) and sample 2 (distance 1.5, 0.25):
  // (0 x 0.75 + 100 x 0.75 + 200 x 0.25) / 1.75 = 71.43 -> 71. Output 1 centred at 3.0:
  // samples 1 (0.25), 2 (0.75), 3 (0.75): (25 + 150 + 191.25) / 1.75 = 209.29 -> 209.
  Picture in{4, 1, 1, SampleType::U8, {0, 100, 200, 255}};
  Picture out = resize_triangle(in, 2, 1);
  ASSERT_EQ(out.data.size(), 2u);
  EXPECT_EQ(out.data[0], 71);
  EXPECT_EQ(out.data[1], 209);
  // Vertical first, kept as floats: a 1 x 4 column gives the same numbers.
  Picture col{1, 4, 1, SampleType::U8, {0, 100, 200, 255}};
  Picture vout = resize_triangle(col, 1, 2);
  EXPECT_EQ(vout.data, (ImageBytes{71, 209}));
  // Equal sizes: identity.
  Picture same = resize_triangle(in, 4, 1);
  EXPECT_EQ(same.data, in.data);
}

TEST(Thumbnail, PixelBudgetFromTheHeaderAlone) {
  // 20000 x 20000 declared by a 68-byte file: refused before any pixel memory is taken.
  const auto bytes = read_bytes(fixture("huge-header.png"));
  ASSERT_LT(bytes.size(), 100u);
  auto decoded = decode_image(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "图片像素过多（20000×20000，上限 100000000 像素）");
  EXPECT_FALSE(validate_image(bytes));
  EXPECT_EQ(check_pixel_budget(10000, 10000), "");
  EXPECT_NE(check_pixel_budget(10000, 10001), "");
}

}  // namespace
}  // namespace kl
