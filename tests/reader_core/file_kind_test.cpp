/*
 * Checks how a file's kind is decided from its extension and first bytes, how an ftyp box is
 * searched for brands, and how those first bytes are read from disk. Small helpers assemble byte
 * sequences, and a table pairs an extension and a head with the kind expected, where nullopt means
 * not recognised. The last test uses real paths, because a missing file, a pipe or a folder must
 * also give a usable head.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "reader/core/file_kind.hpp"
#include "test_engines.hpp"

namespace kl {
namespace {

using B = std::vector<std::uint8_t>;
B bytes(std::string_view s) { return B(s.begin(), s.end()); }
B cat(B a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Fills up with zeros to 64 bytes, the same shape read_head gives for a short file; longer input
// would be cut.
B pad64(B b) {
  b.resize(64, 0);
  return b;
}

const B kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const B kJpeg = {0xFF, 0xD8, 0xFF, 0xE0};
const B kRar = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const B k7z = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// Builds a box with a big-endian size, the type, the major brand, four zero bytes for the minor
// version and the compatible brands. Two compatible brands give 16 + 4 * 2 = 24 bytes.
B ftyp(std::string_view major, std::vector<std::string_view> compat) {
  std::uint32_t size = 16 + 4 * std::uint32_t(compat.size());
  B b = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
         std::uint8_t(size)};
  b = cat(b, bytes("ftyp"));
  b = cat(b, bytes(major));
  b = cat(b, B{0, 0, 0, 0});
  for (auto c : compat) b = cat(b, bytes(c));
  return b;
}

struct Case {
  const char* ext;
  B head;
  std::optional<EngineKind> want;
};

TEST(ProbeKind, TableOfCases) {
  using K = EngineKind;
  // Rows without pad64 test the length itself: RIFF with WEBP is 12 bytes and not enough, and one
  // byte more matches. Likewise FF D8 alone is refused, while three bytes are a JPEG.
  const std::vector<Case> cases = {
      {"PDF", pad64(bytes("%PDF-1.7")), K::Pdf},
      {"PDF", pad64(kPng), K::Image},  // misnamed: a PNG named .PDF is an image
      {"PDF", pad64(bytes("hello")), std::nullopt},
      {"cr2", pad64(bytes("anything")), K::Image},
      {"png", pad64(kJpeg), K::Image},  // by magic alone
      {"svg", pad64(bytes("no angle bracket")), std::nullopt},
      {"svg", pad64(bytes("  <svg")), K::Image},
      {"webp", cat(bytes("RIFF"), cat(B{1, 2, 3, 4}, bytes("WEBP"))), std::nullopt},  // 12 bytes
      {"webp", cat(bytes("RIFF"), cat(B{1, 2, 3, 4}, bytes("WEBPV"))), K::Image},
      {"jxl", cat(B{0, 0, 0, 12}, cat(bytes("ftyp"), bytes("jxl "))), std::nullopt},
      {"jxl", cat(B{0, 0, 0, 12}, cat(bytes("ftyp"), bytes("jxl x"))), K::Image},
      {"jxl", B{0xFF, 0x0A}, K::Image},
      {"rar", pad64(kRar), K::Archive},  // a plain RAR is an archive, a .cbr a comic
      {"cbr", pad64(kRar), K::Comic},
      {"zip", pad64(bytes("PK\x03\x04")), K::Archive},
      {"cbz", pad64(bytes("PK\x03\x04")), K::Comic},
      {"cb7", pad64(k7z), K::Comic},
      {"7z", pad64(k7z), K::Archive},
      {"epub", pad64(bytes("nope")), std::nullopt},
      {"epub", pad64(bytes("PK")), K::Epub},
      {"docx", pad64(bytes("PK")), K::Office},
      {"xls", pad64(B{0xD0, 0xCF, 0x11, 0xE0}), K::Office},
      {"ai", pad64(bytes("%PDF")), K::Pdf},
      {"tsv", pad64({}), K::Code},
      {"xhtml", pad64({}), K::Code},
      {"htm", pad64({}), K::Html},
      {"MD", pad64({}), K::Markdown},
      {"csv", pad64({}), K::Csv},
      {"mp4", pad64({}), K::Media},
      {"drawio", pad64({}), K::Diagram},
      {"", pad64(bytes("plain text")), std::nullopt},
      {"heic", pad64(ftyp("heix", {"mif1"})), K::Image},
      {"heic", pad64(ftyp("isom", {"mp41", "mif1"})), K::Image},
      {"heic", pad64(ftyp("isom", {"mp41"})), std::nullopt},
      {"bin", pad64(ftyp("avif", {})), K::Image},
      {"", B{0xFF, 0xD8, 0xFF}, K::Image},
      {"", B{0xFF, 0xD8}, std::nullopt},
      {"toolongextension", pad64(bytes("%PDF")), K::Pdf},
  };
  for (const auto& c : cases) {
    const std::string_view ext = c.ext;
    EXPECT_EQ(probe_kind(ext, c.head), c.want) << "ext=" << c.ext;
  }
}

TEST(ProbeKind, ExtensionWithNulByteDoesNotAliasAShorterOne) {
  // The explicit length keeps the NUL in the string; without it the text would end after png.
  std::string ext("png\0", 4);
  EXPECT_EQ(probe_kind(ext, pad64(bytes("x"))), std::nullopt);
  EXPECT_EQ(probe_kind("png", pad64(kPng)), EngineKind::Image);
}

TEST(ProbeKind, ExtensionLists) {
  EXPECT_TRUE(is_image_ext("JPEG"));
  EXPECT_TRUE(is_image_ext("svg"));
  // Raw camera formats have a list of their own, although probe_kind reports them as images too.
  EXPECT_FALSE(is_image_ext("cr2"));
  EXPECT_TRUE(is_raw_ext("CR2"));
  EXPECT_TRUE(is_media_ext("opus"));
  EXPECT_FALSE(is_media_ext("mkv"));
}

TEST(MatchFtypBrand, ScanEndsAtTheBoxSize) {
  // The box says 16 bytes: the brand after it is not part of the box.
  B head = cat(ftyp("isom", {}), bytes("avif"));
  // The head is 20 bytes long but the box ends at 16, so avif at offset 16 must not count.
  EXPECT_FALSE(match_ftyp_brand(head, kAvifBrands));
  EXPECT_TRUE(match_ftyp_brand(ftyp("avis", {}), kAvifBrands));
  // Four bytes hold only the size field, so the scan must stop before it looks for a type or
  // brand.
  EXPECT_FALSE(match_ftyp_brand(B{0, 0, 0, 16}, kAvifBrands));
}

TEST(ReadHead, ShortMissingAndSpecialFiles) {
  test::TempDir dir;
  test::write_file(dir / "five", "12345");
  auto h = read_head(dir / "five");
  EXPECT_EQ(h[0], '1');
  EXPECT_EQ(h[4], '5');
  // The part of the head that a short file does not fill is zero.
  for (std::size_t i = 5; i < 64; ++i) EXPECT_EQ(h[i], 0);
  // A missing file is not an error here: the head is all zeros, and the kind then depends on the
  // extension.
  EXPECT_EQ(read_head(dir / "missing"), HeadBytes{});
  // A FIFO with no writer would block an ordinary open: it must give zeros at once.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_head(dir / "fifo"), HeadBytes{});
  EXPECT_EQ(read_head(dir.path), HeadBytes{});  // a folder
}

}  // namespace
}  // namespace kl
