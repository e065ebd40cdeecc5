// Camera RAW previews and EXIF orientation, over fake RAW files and synthetic byte streams.
#include <gtest/gtest.h>

#include "images/support.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/exif.hpp"
#include "reader/image/raw_preview.hpp"

namespace kl {
namespace {

using test::Dims;
using test::fixture;
using test::read_bytes;

TEST(RawPreview, ChoosesAndTurnsThePreview) {
  struct Case {
    const char* file;
    Dims expect;
    bool identical;  // byte for byte the stored preview
  };
  const Case cases[] = {
      {"raw-o6.nef", {1080, 1620}, false},  // orientation 6: turned a quarter clockwise
      {"raw-o1.dng", {1620, 1080}, true},
      {"raw-tail.cr2", {1620, 1080}, true},  // found only in the last 4 MiB
  };
  const auto stored = read_bytes(fixture("preview-1620.jpg"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = extract_raw_preview(fixture(c.file));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->mime, "image/jpeg");
    EXPECT_EQ(test::dims_of(r->bytes), c.expect);
    EXPECT_EQ(r->bytes == stored, c.identical);
    // A turned preview carries no orientation of its own.
    if (!c.identical) {
      EXPECT_FALSE(jpeg_bytes_orientation(r->bytes));
    }
  }
}

TEST(RawPreview, RefusesAFileWithoutAUsablePreview) {
  for (const char* file : {"raw-tiny.arw", "missing.nef"}) {
    auto r = extract_raw_preview(fixture(file));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "无法从 RAW 中提取内嵌预览（文件损坏或不含预览）：" + fixture(file));
    EXPECT_EQ(r.error().title, "无法打开该文件");
  }
}

JpegCandidate cand(std::uint16_t w, std::uint16_t h, std::size_t start) {
  return JpegCandidate{start, 10, w, h, RawRegion::Head};
}

TEST(RawPreview, ChoiceRule) {
  struct Case {
    std::vector<JpegCandidate> list;
    std::size_t expect;
  };
  const Case cases[] = {
      {{cand(160, 120, 0), cand(1620, 1080, 1)}, 1},
      {{cand(6000, 4000, 0), cand(1620, 1080, 1)}, 1},  // smallest with a long side >= 1024
      {{cand(640, 480, 0), cand(800, 600, 1)}, 1},      // else the largest
      {{cand(800, 600, 0), cand(600, 800, 1)}, 1},      // equal areas below 1024: the last
      {{cand(1024, 10, 0), cand(10, 1024, 1)}, 0},      // equal areas at 1024: the first
  };
  for (const auto& c : cases) EXPECT_EQ(choose_jpeg_candidate(c.list), c.expect);
  EXPECT_FALSE(choose_jpeg_candidate({}));
}

TEST(RawPreview, StreamsNearTheEndAndSmallOnesAreIgnored) {
  auto preview = read_bytes(fixture("preview-1620.jpg"));
  // A start within 11 bytes of the end of the region.
  ImageBytes region(100, 0);
  region.insert(region.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(find_jpeg_candidates(region, RawRegion::Head).empty());
  // A 64 x 48 stream is not a candidate; the real one after it is.
  auto tiny = read_bytes(fixture("tiny-64.jpg"));
  ImageBytes both = tiny;
  both.insert(both.end(), preview.begin(), preview.end());
  auto found = find_jpeg_candidates(both, RawRegion::Head);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, tiny.size());
  EXPECT_EQ(found[0].width, 1620);
  EXPECT_EQ(found[0].height, 1080);
}

TEST(Exif, OrientationOfFilesAndBytes) {
  EXPECT_EQ(read_exif_orientation(fixture("exif6.jpg")), 6u);
  EXPECT_EQ(jpeg_bytes_orientation(read_bytes(fixture("exif6.jpg"))), 6u);
  EXPECT_EQ(read_exif_orientation(fixture("raw-o6.nef")), 6u);
  EXPECT_EQ(read_exif_orientation(fixture("raw-o1.dng")), 1u);
  EXPECT_FALSE(read_exif_orientation(fixture("photo.jpg")));
  EXPECT_FALSE(read_exif_orientation(fixture("missing.jpg")));
}

// A little-endian TIFF header with IFD0 holding tag 274 = value.
ImageBytes tiff_with_orientation(std::uint16_t value) {
  return {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), 0, 0, 0, 0, 0, 0};
}

TEST(Exif, FallbackScan) {
  auto at = [](std::size_t offset, const ImageBytes& prefix_or_empty, std::uint16_t v) {
    ImageBytes b(offset - prefix_or_empty.size(), 0x55);
    b.insert(b.end(), prefix_or_empty.begin(), prefix_or_empty.end());
    auto t = tiff_with_orientation(v);
    b.insert(b.end(), t.begin(), t.end());
    b.resize(b.size() + 16, 0);
    return b;
  };
  const ImageBytes exif = {'E', 'x', 'i', 'f', 0, 0};
  struct Case {
    ImageBytes bytes;
    std::optional<std::uint32_t> expect;
  };
  const Case cases[] = {
      {at(0, {}, 6), 6u},
      {at(3, {}, 6), std::nullopt},     // a header at offsets 1..5 is passed over
      {at(20, exif, 8), 8u},            // right after "Exif\0\0"
      {at(20, {}, 8), std::nullopt},    // not preceded by it
      {at(0, {}, 9), std::nullopt},     // only 1..8 count
      {ImageBytes{'I', 'I', 0x2A}, std::nullopt},  // fewer than 8 bytes read: no underflow
      {ImageBytes{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(scan_tiff_orientation(cases[i].bytes), cases[i].expect) << i;
  }
}

}  // namespace
}  // namespace kl
