// The archive engine behind the reader core: the tree of a registered archive and the entry
// route, with the comic engine registered beside it.
#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "reader/core/documents.hpp"
#include "reader/engine/archive/archive_engine.hpp"
#include "reader/engine/comic/comic_engine.hpp"

namespace kl {
namespace {

using testing::archive_fixture;

// Builds a fresh core per test, so documents opened in one are not registered in another. No image
// engine is included, and TreeAndEntries relies on that for its refusal of p1.jpg.
std::shared_ptr<ReaderCore> make_core() {
  std::vector<EnginePtr> engines{std::make_shared<ComicEngine>(),
                                 std::make_shared<ArchiveEngine>()};
  return std::make_shared<ReaderCore>(std::move(engines), nullptr);
}

TEST(ArchiveRoute, TreeAndEntries) {
  auto core = make_core();
  auto doc = open_document(*core, file_ref_for_path(archive_fixture("names.zip")));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->meta.engine, EngineKind::Archive);
  // Finds the archive by id alone, so it must be asked of the same core that opened the document.
  auto tree = get_archive_tree(*core, doc->doc_id);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->size(), 9u);
  // The listing keeps the stored path, ".." included, and takes the last piece as the name;
  // opening that path is what gets refused below.
  EXPECT_EQ(tree->front(), (ArchiveEntry{"../x.txt", "x.txt", 7}));

  auto cbz = open_archive_entry(*core, *doc, "p1.jpg");
  ASSERT_FALSE(cbz.has_value());  // no image engine registered here
  EXPECT_EQ(cbz.error().message, "暂不支持该条目格式：jpg（请解压后用对应程序打开）");
  auto bad = open_archive_entry(*core, *doc, "../x.txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "非法资源路径：../x.txt");
}

TEST(ArchiveRoute, ComicInsideAnArchiveIsRefused) {
  auto core = make_core();
  auto outer = open_document(*core, file_ref_for_path(archive_fixture("outer.zip")));
  ASSERT_TRUE(outer.has_value()) << outer.error().message;
  // The outer file opens normally and the inner comic fails, with the same text ComicEngine gives
  // for a source held in memory.
  auto inner = open_archive_entry(*core, *outer, "comic.cbz");
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().message,
            "该格式（cbz）在压缩包内暂不支持直接打开，请解压后用对应程序打开");
}

TEST(ArchiveRoute, ComicOpensThroughTheCore) {
  auto core = make_core();
  auto doc = open_document(*core, file_ref_for_path(archive_fixture("comic.cb7")));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  // With both engines registered, the kind shows that a cb7 file went to the comic engine,
  // although it is a 7z archive.
  EXPECT_EQ(doc->meta.engine, EngineKind::Comic);
  EXPECT_EQ(doc->meta.pages, 3u);
}

}  // namespace
}  // namespace kl
