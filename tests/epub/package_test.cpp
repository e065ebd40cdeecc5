// The EPUB engine on generated books: opening, the package (spine, chapters, contents, cover,
// media types), refusals, thumbnails and the package cache.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "epub/epub_fixtures.hpp"
#include "reader/container/zip_container.hpp"
#include "reader/engine/epub/epub_package_reader.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using testing::epub_fixture;
using testing::open_book;

std::vector<std::string> titles_of(const std::vector<EpubChapter>& chapters) {
  std::vector<std::string> out;
  for (const auto& c : chapters) out.push_back(c.title);
  return out;
}

TEST(EpubEngine, NavBookOpensWithSpineTitleAndContents) {
  EpubEngine engine;
  auto meta = engine.open_file_ref(file_ref_for_path(epub_fixture("nav.epub")));
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ(meta->engine, EngineKind::Epub);
  EXPECT_EQ(meta->kind, DocKind::Reflow);
  EXPECT_EQ(meta->pages, 4u);  // c1, c2, c3 (" no" is not "no"), c4; c1 again is left out
  EXPECT_EQ(meta->title, "The Nav & Book");
  EXPECT_TRUE(meta->has_toc);

  Document doc = make_document(*meta, nullptr);
  auto pkg = engine.epub_open_package(doc);
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ((*pkg)->spine,
            (std::vector<std::string>{"OEBPS/Text/c1.xhtml", "OEBPS/Text/c2.xhtml",
                                      "OEBPS/Text/c3.xhtml", "OEBPS/Text/c4.xhtml"}));
  // c3 is missing from the contents: its title is its file stem.
  EXPECT_EQ(titles_of((*pkg)->chapters),
            (std::vector<std::string>{"Chapter One & Intro", "Chapter Two", "c3", "Chapter Four"}));
  // The second nav (type toc) is taken; the NCX is not; a fragment-only link and a link to
  // the non-linear notes are dropped; levels follow the nesting of the lists.
  const std::vector<TocEntry> want = {
      {"Chapter One & Intro", 1, 0, std::nullopt}, {"Section 1.2", 1, 1, std::nullopt},
      {"Chapter Two", 2, 1, std::nullopt},         {"Deep", 2, 2, std::nullopt},
      {"Chapter Four", 4, 0, std::nullopt},
  };
  EXPECT_EQ((*pkg)->toc, want);
  EXPECT_EQ(engine.toc(doc), std::optional(want));
  EXPECT_EQ(engine.auto_toc(doc), want);
  EXPECT_EQ((*pkg)->cover, std::optional<std::string>("OEBPS/Images/cover.png"));
  EXPECT_EQ((*pkg)->media.at("OEBPS/Images/a b.png"), "image/png");
  EXPECT_EQ((*pkg)->media.at("OEBPS/Styles/main.css"), "text/x-declared");
  EXPECT_FALSE((*pkg)->media.contains("http://example.com/x.xhtml"));
}

TEST(EpubEngine, Epub2TakesItsContentsFromTheNcx) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("epub2.epub"));
  EXPECT_EQ(doc.meta.pages, 3u);
  EXPECT_EQ(doc.meta.title, "epub2");  // no title element: the file's stem
  auto pkg = engine.epub_open_package(doc);
  ASSERT_TRUE(pkg.has_value());
  const std::vector<TocEntry> want = {
      {"Part  One", 1, 0, std::nullopt},  // trimmed, inner white space kept
      {"Part One & a half", 1, 1, std::nullopt},
      {"Part One & a half", 2, 1, std::nullopt},  // no label: the nearest earlier one
      {"Part Two", 3, 0, std::nullopt},
  };
  EXPECT_EQ((*pkg)->toc, want);
  EXPECT_EQ(titles_of((*pkg)->chapters),
            (std::vector<std::string>{"Part  One", "Part One & a half", "Part Two"}));
  EXPECT_EQ((*pkg)->cover, std::optional<std::string>("cover.jpg"));
}

TEST(EpubEngine, ContentsFallBackToOneEntryPerChapter) {
  EpubEngine engine;
  for (const char* name : {"no-toc.epub", "outside-nav.epub"}) {
    Document doc = open_book(engine, epub_fixture(name));
    EXPECT_TRUE(doc.meta.has_toc) << name;
    auto toc = engine.toc(doc);
    ASSERT_TRUE(toc.has_value());
    // The nav of outside-nav.epub had entries (outside the spine), so its NCX is not read.
    EXPECT_EQ(*toc, (std::vector<TocEntry>{{"c1", 1, 0, std::nullopt}})) << name;
  }
  EXPECT_EQ(open_book(engine, epub_fixture("no-toc.epub")).meta.title, "no-toc");
}

TEST(EpubEngine, RefusalsCarryTheirTexts) {
  struct Case {
    const char* file;
    ReaderErrorKind kind;
    std::string_view title;
    std::string message;
  } cases[] = {
      {"fixed.epub", ReaderErrorKind::UnsupportedLayout, kTitleFixedLayout,
       std::string(kEpubFixedLayout)},
      {"fixed-package.epub", ReaderErrorKind::UnsupportedLayout, kTitleFixedLayout,
       std::string(kEpubFixedLayout)},
      {"fixed-name.epub", ReaderErrorKind::UnsupportedLayout, kTitleFixedLayout,
       std::string(kEpubFixedLayout)},
      {"encrypted.epub", ReaderErrorKind::EncryptedArchive, kTitleDrmBook,
       drm_book_error().message},
      {"bad-path.epub", ReaderErrorKind::Generic, kTitleCannotOpen, std::string(kEpubBadRootPath)},
      {"no-rootfile.epub", ReaderErrorKind::Generic, kTitleCannotOpen,
       std::string(kEpubNoRootfile)},
      {"empty-spine.epub", ReaderErrorKind::Generic, kTitleCannotOpen,
       std::string(kEpubEmptySpine)},
  };
  EpubEngine engine;
  for (const auto& c : cases) {
    auto meta = engine.open_file_ref(file_ref_for_path(epub_fixture(c.file)));
    ASSERT_FALSE(meta.has_value()) << c.file;
    EXPECT_EQ(meta.error().kind, c.kind) << c.file;
    EXPECT_EQ(meta.error().title, c.title) << c.file;
    EXPECT_EQ(meta.error().message, c.message) << c.file;
  }
  EXPECT_EQ(drm_book_error().message,
            "该 EPUB 含加密条目。Kestrolane 不存储、不破解 DRM 密钥；可改用无 DRM 的正版副本。");
  // Font obfuscation is no DRM; a false fixed-layout meta and a reflowable rendition open.
  for (const char* name : {"obfuscated.epub", "fixed-name-false.epub", "reflowable.epub"})
    EXPECT_EQ(open_book(engine, epub_fixture(name)).meta.pages, 1u) << name;
  // A first rootfile without full-path is passed over; %20 in the path is decoded.
  Document two = open_book(engine, epub_fixture("two-rootfiles.epub"));
  EXPECT_EQ(two.meta.title, "Two");
}

TEST(EpubEngine, ThumbnailsAreTheCover) {
  EpubEngine engine;
  struct Case {
    const char* file;
    std::string mime;
  } cases[] = {
      {"nav.epub", "image/jpeg"},         // 400-pixel PNG shrunk to a JPEG
      {"meta-cover.epub", "image/jpeg"},  // found through <meta name="COVER">
      {"svg-cover.epub", "image/svg+xml"},
      {"epub2.epub", "image/jpeg"},  // undecodable, passed through as declared
  };
  for (const auto& c : cases) {
    Document doc = open_book(engine, epub_fixture(c.file));
    auto thumb = engine.thumbnail(doc, 7);
    ASSERT_TRUE(thumb.has_value()) << c.file << ": " << thumb.error().message;
    EXPECT_EQ(thumb->mime, c.mime) << c.file;
  }
  // The SVG goes out byte for byte, typed as a picture (never as markup).
  Document svg = open_book(engine, epub_fixture("svg-cover.epub"));
  auto stored = open_zip_container(svg.source(), "OEBPS/cover.svg");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(engine.thumbnail(svg, 1)->bytes, *stored);
  // The "not a jpeg" cover of epub2 is its stored bytes.
  Document e2 = open_book(engine, epub_fixture("epub2.epub"));
  auto raw = engine.thumbnail(e2, 1);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(std::string(raw->bytes.begin(), raw->bytes.end()), "not really a jpeg");
  auto none = engine.thumbnail(open_book(engine, epub_fixture("no-toc.epub")), 1);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, kEpubNoCover);
  auto bitmap = engine.render_page(svg, 1, 100);
  ASSERT_FALSE(bitmap.has_value());
  EXPECT_EQ(bitmap.error().message, kRefuseEpubBitmap);
}

TEST(EpubEngine, PartsAreTypedByTheManifestThenByExtension) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("nav.epub"));
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"OEBPS/Text/c1.xhtml", "application/xhtml+xml"},
      {"OEBPS/Images/a b.png", "image/png"},
      {"OEBPS/Styles/main.css", "text/x-declared"},  // declared wins over the extension
      {"OEBPS/toc.ncx", "application/x-dtbncx+xml"},
      {"mimetype", "application/octet-stream"},  // no manifest item: by extension
      {"META-INF/container.xml", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto part = engine.epub_read_part(doc, c.path);
    ASSERT_TRUE(part.has_value()) << c.path << ": " << part.error().message;
    EXPECT_EQ(part->mime, c.mime) << c.path;
  }
  auto missing = engine.epub_read_part(doc, "OEBPS/none.xhtml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "EPUB 内缺少条目：OEBPS/none.xhtml");
}

TEST(EpubEngine, AChapterPastThePartCapIsAnErrorOfThatChapterOnly) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("bomb.epub"));
  EXPECT_EQ(doc.meta.pages, 3u);
  auto part = engine.epub_read_part(doc, "OEBPS/c2.xhtml");
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().message, "解压失败：OEBPS/c2.xhtml（entry larger than 268435456 bytes）");
  EXPECT_TRUE(engine.epub_read_part(doc, "OEBPS/c3.xhtml").has_value());
}

class EpubCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kl-epub-cache-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string copy(const std::string& fixture, const std::string& name) {
    const auto to = dir_ / name;
    fs::copy_file(epub_fixture(fixture), to, fs::copy_options::overwrite_existing);
    return to.string();
  }
  fs::path dir_;
};

TEST_F(EpubCacheTest, SixtyFiveBooksPushTheFirstOut) {
  EpubEngine engine;
  std::vector<Document> docs;
  for (int i = 0; i < 65; ++i)
    docs.push_back(open_book(engine, copy("no-toc.epub", "b" + std::to_string(i) + ".epub")));
  EXPECT_FALSE(engine.package_cached(docs[0]));
  for (int i = 1; i < 65; ++i) EXPECT_TRUE(engine.package_cached(docs[i])) << i;
  // Using the first book reads it again and inserts it as the newest; the second goes.
  auto again = engine.epub_open_package(docs[0]);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(engine.package_cached(docs[0]));
  EXPECT_FALSE(engine.package_cached(docs[1]));
}

TEST_F(EpubCacheTest, ABookChangedOnDiskIsReadAgain) {
  EpubEngine engine;
  const std::string path = copy("no-toc.epub", "book.epub");
  Document doc = open_book(engine, path);
  auto first = engine.epub_open_package(doc);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->title, "book");
  EXPECT_EQ(engine.epub_open_package(doc)->get(), first->get());  // a hit: the same package
  copy("nav.epub", "book.epub");  // another size and modification time under the same docId
  auto second = engine.epub_open_package(doc);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->title, "The Nav & Book");
  EXPECT_EQ((*first)->title, "book");  // a holder keeps the package it had
}

TEST(EpubEngine, BooksHeldInMemoryOpenFromTheirBytes) {
  EpubEngine engine;
  const std::string path = epub_fixture("nav.epub");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  FileRef ref;
  ref.path = "/nowhere/shelf.zip::nav.epub";
  ref.name = "nav.epub";
  ref.ext = "epub";
  ref.size = bytes.size();
  auto meta = engine.open(DocSource{ref, make_shared_bytes(std::move(bytes))});
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ(meta->pages, 4u);
}

}  // namespace
}  // namespace kl
