#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "reader/core/folder_listing.hpp"
#include "test_engines.hpp"

namespace kl {
namespace {

TEST(ListSiblingFiles, OrderSupportAndImages) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", "text");
  test::write_file(dir / "B.pdf", "%PDF-1.4");
  test::write_file(dir / "c.bin", "\x01\x02");
  ::mkdir((dir / "sub.pdf").c_str(), 0700);
  ::symlink((dir / "a.txt").c_str(), (dir / "link.txt").c_str());
  auto list = list_sibling_files(dir / "a.txt");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (FolderDocEntry{dir / "a.txt", "a.txt", "txt", 4, true, false}));
  EXPECT_EQ(list[1].name, "B.pdf");
  EXPECT_EQ(list[1].ext, "pdf");
  EXPECT_TRUE(list[1].supported);
  EXPECT_EQ(list[2].name, "c.bin");
  EXPECT_FALSE(list[2].supported);
  EXPECT_TRUE(list_sibling_files(dir / "missing/x").empty());
}

TEST(ListSiblingFiles, AFifoListsPromptlyAndIsNotSupported) {
  test::TempDir dir;
  test::write_file(dir / "doc.pdf", "%PDF-1.4");
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  // Opening the FIFO for reading without O_NONBLOCK would wait for a writer forever; the
  // test would then hit the suite's timeout instead of finishing.
  auto list = list_sibling_files(dir / "doc.pdf");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "pipe.pdf");
  EXPECT_FALSE(list[1].supported);
  auto images = list_folder_images(*std::make_shared<ReaderCore>(std::vector<EnginePtr>{}, nullptr),
                                   dir / "doc.pdf");
  ASSERT_TRUE(images);
  EXPECT_TRUE(images->empty());
}

TEST(ListSiblingFiles, KeepsTheFirst2000ByName) {
  test::TempDir dir;
  for (int i = 0; i < 2500; ++i) test::write_file(dir / fmt::format("f{:04}.txt", i), "x");
  auto list = list_sibling_files(dir / "f0000.txt");
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list.front().name, "f0000.txt");
  EXPECT_EQ(list.back().name, "f1999.txt");
}

TEST(ListFolderImages, OrdinaryFolder) {
  test::TempDir dir;
  test::write_file(dir / "b.PNG", "x");
  test::write_file(dir / "a.cr2", "raw");
  test::write_file(dir / "c.txt", "x");
  ::mkdir((dir / "x.png").c_str(), 0700);
  ReaderCore core({}, nullptr);
  auto list = list_folder_images(core, dir / "b.PNG");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a.cr2");
  EXPECT_EQ((*list)[1].name, "b.PNG");
  EXPECT_EQ((*list)[1].ext, "png");
  EXPECT_GT((*list)[1].mtime, 0);
  EXPECT_EQ((*list)[2].name, "x.png");  // a folder named like an image is listed
}

TEST(ListFolderImages, InsideAnArchive) {
  test::TempDir dir;
  auto archive = std::make_shared<test::ArchiveEngine>();
  ReaderCore core({archive}, nullptr);
  test::write_file(dir / "a.zip", "PK\x03\x04");
  Bytes x{1};
  archive->set_archive(dir / "a.zip", {{"pics/02.jpg", x},
                                       {"pics/01.jpg", x},
                                       {"pics/sub/03.jpg", x},
                                       {"pics/raw.cr2", x},
                                       {"pics/p.heic", x},
                                       {"top.png", x}});
  auto list = list_folder_images(core, dir / "a.zip::pics/01.jpg");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, dir / "a.zip::pics/01.jpg");
  EXPECT_EQ((*list)[1].name, "02.jpg");
}

}  // namespace
}  // namespace kl
