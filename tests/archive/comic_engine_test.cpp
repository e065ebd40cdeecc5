/*
 * Runs the comic engine on generated fixtures, mostly by opening a file reference and passing the
 * resulting Document to the page, listing and thumbnail calls. Page numbers start at 1 and follow
 * the natural order of the image names. Refusals are compared by their exact text, so rewording a
 * message in the engine means changing it here too. The thumbnail test hands the engine its own
 * maker function, to see when the maker's output is used and when the page itself is.
 */
#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "reader/engine/comic/comic_engine.hpp"

namespace kl {
namespace {

using testing::archive_fixture;
using testing::disk_document;

// Uses EXPECT because gtest's ASSERT macros need a function returning void.
Document opened(const ComicEngine& engine, const std::string& path) {
  auto meta = engine.open_file_ref(file_ref_for_path(path));
  EXPECT_TRUE(meta.has_value()) << path << ": " << meta.error().message;
  return Document{meta->doc_id, *meta, nullptr};
}

TEST(ComicEngine, PagesInNaturalOrderFromZipAndSevenZip) {
  ComicEngine engine;
  for (const char* name : {"comic.cbz", "comic.cb7"}) {
    Document doc = opened(engine, archive_fixture(name));
    EXPECT_EQ(doc.meta.pages, 3u);
    EXPECT_EQ(doc.meta.kind, DocKind::Bitmap);
    auto pages = engine.comic_list_images(doc);
    ASSERT_TRUE(pages.has_value());
    // Plain byte order would put 10.jpg before 2.jpg; the numbers are compared as numbers, and the
    // upper-case extension still counts as an image.
    EXPECT_EQ(pages->names, (std::vector<std::string>{"1.JPG", "2.jpg", "10.jpg"})) << name;
    for (std::uint32_t n = 1; n <= 3; ++n) {
      auto page = engine.render_page(doc, n, 250.0f);
      ASSERT_TRUE(page.has_value()) << name << " " << n << ": " << page.error().message;
      EXPECT_EQ(page->mime, "image/jpeg");
      // fake_jpeg(k) in the generator: the page's number repeated.
      const std::uint8_t k = n == 3 ? 10 : static_cast<std::uint8_t>(n);
      // Page 3 is 10.jpg, so its marker byte is 10 and not 3; this ties the page number to the
      // sorted name.
      EXPECT_EQ(page->bytes.at(4), k);
    }
    // Both ends are tested: 0 lies just below the first page and 4 just above the last of 3.
    EXPECT_EQ(engine.render_page(doc, 0, 100).error().message, "页码越界：0/3");
    EXPECT_EQ(engine.render_page(doc, 4, 100).error().message, "页码越界：4/3");
  }
}

TEST(ComicEngine, RarIsRefusedWithoutTouchingTheFile) {
  ComicEngine engine;
  for (const char* ext : {"cbr", "CBR", "rar"}) {
    // The path does not exist: any attempt to open it would give "文件不存在：".
    FileRef ref{"/nonexistent/comic." + std::string(ext), "comic", ext, 0, 0};
    auto got = engine.open_file_ref(ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().title, "暂不支持该压缩包格式");
    // The message shows the extension in lower case even for CBR. Wrapping the literal in
    // std::string compares the text and not two pointers.
    std::string lower = ext == std::string("CBR") ? "cbr" : ext;
    EXPECT_EQ(got.error().message, "." + lower + " 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。");
  }
}

TEST(ComicEngine, Refusals) {
  ComicEngine engine;
  auto text = engine.open_file_ref(file_ref_for_path(archive_fixture("text-only.cbz")));
  EXPECT_EQ(text.error().message, "压缩包内没有可显示的图片");
  EXPECT_EQ(text.error().title, "没有可显示的图片");
  EXPECT_EQ(text.error().kind, ReaderErrorKind::Generic);
  FileRef enc = file_ref_for_path(archive_fixture("encrypted.zip"));
  // The path still leads to encrypted.zip; just the extension is changed, so the engine is given
  // the file as a comic.
  enc.ext = "cbz";
  auto locked = engine.open_file_ref(enc);
  EXPECT_EQ(locked.error().kind, ReaderErrorKind::EncryptedArchive);
  EXPECT_EQ(
      locked.error().message,
      "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后阅读，或改用未加密版本。");
  FileRef inner = file_ref_for_path(archive_fixture("comic.cbz"));
  // A single byte is no archive, yet the answer is about the format inside an archive: the refusal
  // does not depend on the content.
  auto mem = engine.open(DocSource{inner, make_shared_bytes({1})});
  EXPECT_EQ(mem.error().message, "该格式（cbz）在压缩包内暂不支持直接打开，请解压后用对应程序打开");
}

TEST(ComicEngine, ThumbnailFollowsTheMaker) {
  // The maker answers none for pictures at most 320 pixels wide (and undecodable ones):
  // the page itself is the thumbnail; otherwise its JPEG is.
  std::vector<std::size_t> seen;
  // The lambda holds seen by reference, so seen is declared first and outlives the engine. Byte 4
  // is the fixture's page marker, so the value 10 selects page 3.
  ComicEngine engine([&](std::span<const std::uint8_t> bytes) -> std::optional<Bytes> {
    seen.push_back(bytes.size());
    if (bytes[4] == 10) return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
    return std::nullopt;
  });
  Document doc = opened(engine, archive_fixture("comic.cbz"));
  auto small = engine.thumbnail(doc, 1);
  ASSERT_TRUE(small.has_value());
  // The maker declined page 1, so these 70 bytes are the page's own.
  EXPECT_EQ(small->bytes.size(), 70u);
  EXPECT_EQ(small->mime, "image/jpeg");
  auto big = engine.thumbnail(doc, 3);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->bytes, (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
  // One call per thumbnail: the maker was asked about page 1 as well, before the fallback.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(ComicEngine, PageMime) {
  EXPECT_EQ(comic_page_mime("cover.WEBP"), "image/webp");
  EXPECT_EQ(comic_page_mime("p.avif"), "image/avif");
  // An extension without a mapping gets the generic type and no error.
  EXPECT_EQ(comic_page_mime("x.tif"), "application/octet-stream");
}

}  // namespace
}  // namespace kl
