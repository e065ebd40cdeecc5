// Every real book of the shared corpus opens with the spine length and title its package
// document gives (or is refused with the reader's text), lists contents, serves every chapter
// and can be searched. Skipped when the corpus is not beside the checkout.
#include <gtest/gtest.h>

#include <filesystem>

#include "epub/epub_fixtures.hpp"

namespace kl {
namespace {

const std::string kCorpus = std::string(KL_SOURCE_DIR) + "/../shared/corpus/epub/";

TEST(EpubCorpus, EveryBookOpens) {
  if (!std::filesystem::exists(kCorpus + "SOURCES.md"))
    GTEST_SKIP() << "no shared corpus beside the checkout";
  struct Expect {
    const char* file;
    std::uint64_t pages;
    const char* title;
  } table[] = {
      {"childrens-literature.epub", 3, "Children's Literature"},
      {"hefty-water.epub", 1, "Hefty Water"},
      {"lay-fxl-layout-default.epub", 1, "lay-fxl-layout-default"},  // reflowable by default
      {"moby-dick.epub", 142, "Moby-Dick"},                          // 144 itemrefs, 2 non-linear
      {"ocf-package_multiple.epub", 1, "ocf-package_multiple"},      // the first rootfile
      {"pkg-spine-nonlinear-activation.epub", 1, "pkg-spine-nonlinear-activation"},
      {"pkg-title-order.epub", 1, "pkg-title-order"},  // the first of six titles
      {"pub-xml-non-validating_unclosed.epub", 1, "pub-xml-non-validating_unclosed"},
      {"wasteland.epub", 1, "The Waste Land"},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus))
    seen += entry.path().extension() == ".epub";
  EXPECT_EQ(seen, std::size(table)) << "a corpus book without an expectation";

  EpubEngine engine;
  for (const auto& t : table) {
    auto meta = engine.open_file_ref(file_ref_for_path(kCorpus + t.file));
    ASSERT_TRUE(meta.has_value()) << t.file << ": " << meta.error().message;
    EXPECT_EQ(meta->pages, t.pages) << t.file;
    EXPECT_EQ(meta->title, t.title) << t.file;
    Document doc = make_document(*meta, nullptr);
    auto pkg = engine.epub_open_package(doc);
    ASSERT_TRUE(pkg.has_value());
    EXPECT_FALSE((*pkg)->toc.empty()) << t.file;
    for (const auto& e : (*pkg)->toc) EXPECT_LE(e.page, t.pages) << t.file;
    for (const auto& c : (*pkg)->chapters) {
      auto part = engine.epub_read_part(doc, c.href);
      ASSERT_TRUE(part.has_value()) << t.file << " " << c.href << ": " << part.error().message;
      EXPECT_EQ(part->mime, "application/xhtml+xml") << t.file << " " << c.href;
    }
    auto found = engine.search(doc, "the", 500, {}, nullptr);
    ASSERT_TRUE(found.has_value()) << t.file;
  }
  // Moby-Dick: a real contents with nested levels and a whole-book search.
  Document moby = testing::open_book(engine, kCorpus + "moby-dick.epub");
  auto whale = engine.search(moby, "whale", 500, {}, nullptr);
  EXPECT_TRUE(whale->truncated);
  EXPECT_EQ(whale->hits.size(), 500u);
  auto thumb = engine.thumbnail(moby, 1);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().message;
  EXPECT_EQ(thumb->mime, "image/jpeg");
}

}  // namespace
}  // namespace kl
