/*
 * Checks how the files and images beside a document are listed, on disk and inside an archive. The
 * fixed cases settle which entries count, their order, the cap and the answer when there is no
 * folder to list. The parameterised test fills a folder with random names, derives the expected
 * lists with a plain stable sort over the readdir order, and compares them entry by entry with the
 * reader's. Every test works in its own TempDir, so it sees just the entries it made.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>

#include <fmt/format.h>

#include "reader/core/folder_listing.hpp"
#include "reader/core/natural_order.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/file_kind.hpp"
#include "text/text_case.hpp"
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
  // The folder sub.pdf and the symbolic link link.txt are left out, although their extensions
  // would fit.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (FolderDocEntry{dir / "a.txt", "a.txt", "txt", 4, true, false}));
  // Case is ignored in the order. A bytewise sort would put B.pdf first, since 'B' is 0x42 and 'a'
  // is 0x61.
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

TEST(ListSiblingFiles, ABareNameHasNoFolderToList) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", "text");
  test::write_file(dir / "b.png", "x");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // After this both files exist in the working directory, so an empty list for their bare names
  // comes from the absent folder part, not from absent files.
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  ReaderCore core({}, nullptr);
  for (const char* path : {"a.txt", "b.png", "", "/"}) {
    EXPECT_TRUE(list_sibling_files(path).empty()) << path;
    auto images = list_folder_images(core, path);
    ASSERT_TRUE(images) << path;
    EXPECT_TRUE(images->empty()) << path;
  }
  // The working directory belongs to the whole process, so it goes back before TempDir removes the
  // folder.
  ASSERT_EQ(::chdir(old), 0);
}

TEST(ListSiblingFiles, KeepsTheFirst2000ByName) {
  test::TempDir dir;
  // Four digits with leading zeros make name order equal number order, so the 2000 names kept of
  // f0000 to f2499 must end at f1999.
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
  // 03.jpg lies one folder deeper and top.png one higher. raw.cr2 and p.heic are in the right
  // folder but do not count inside an archive, whereas a .cr2 on disk does.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, dir / "a.zip::pics/01.jpg");
  EXPECT_EQ((*list)[1].name, "02.jpg");
}

// Names meant to catch a fast ordering that differs from lower-casing every name and sorting
// stably: mixed case, names equal but for case (their listing order must stay), digits with
// leading zeros, long shared beginnings, non-ASCII letters whose lower case changes length,
// bytes that are not UTF-8.
std::vector<std::string> random_names(std::size_t count, unsigned seed) {
  static const std::vector<std::string> parts = {
      "a", "A", "b", "Z", "z", "_", "-", " ", ".", "0", "00", "007", "7", "10", "010", "2",
      "page", "Page", "PAGE", "IMG_", "img_", "chapter 000000", "Chapter 000000",
      "\xc3\x89", "\xc3\xa9", "\xc3\x9f", "\xc4\xb0", "\xce\xa3", "\xcf\x83",
      "\xe6\x97\xa5\xe6\x9c\xac", "\xc7\x85", "\xe1\xba\x9e", "\xff", "\xc3", "\x80"};
  static const std::vector<std::string> exts = {"txt", "TXT", "pdf", "PDF", "png", "PNG", "Jpg",
                                                "jpeg", "cr2", "bin", "md", "", "h\xc3\x89ic"};
  std::mt19937 rng(seed);
  // Compared byte for byte, because two equal names would be one file and the folder would hold
  // fewer than planned.
  std::set<std::string> seen;
  std::vector<std::string> names;
  // The result may hold one name more than count: with count - 1 present, a round can add both a
  // name and its upper-case twin.
  while (names.size() < count) {
    std::string n;
    const int len = 1 + int(rng() % 6);
    for (int i = 0; i < len; ++i) n += parts[rng() % parts.size()];
    const std::string& ext = exts[rng() % exts.size()];
    if (!ext.empty()) n += "." + ext;
    // With an empty extension the parts can spell "." or "..", which cannot be written as files.
    if (n == "." || n == ".." || !seen.insert(n).second) continue;
    names.push_back(n);
    // Now and then the same name in another case, to test that ties keep the listing order.
    if (rng() % 8 == 0) {
      std::string upper = n;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (seen.insert(upper).second) names.push_back(upper);
    }
  }
  return names;
}

// The folder's names in the order the file system lists them.
std::vector<std::string> listing_order(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  // If the folder cannot be opened, d is null, the loop ends at once and the result is empty.
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) ::closedir(d);
  return out;
}

// Names that differ in case alone compare equal and stay in the order given, so the input must
// still be in listing order.
void stable_sort_lower(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), compare_names_lowercase);
}

// The parameter is both the number of names and the seed.
class ListingMatchesReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ListingMatchesReference, OnRandomNames) {
  test::TempDir dir;
  std::mt19937 rng{unsigned(GetParam())};
  for (const auto& n : random_names(GetParam(), unsigned(GetParam()))) {
    // Content is picked without regard to the extension, so a .txt may begin like a PDF and
    // probe_kind gets pairs that disagree. The default case can also write an empty file.
    switch (rng() % 3) {
      case 0: test::write_file(dir / n, "%PDF-1.4"); break;
      case 1: test::write_file(dir / n, "\x89PNG\r\n\x1a\n"); break;
      default: test::write_file(dir / n, std::string(rng() % 100, 'x')); break;
    }
  }
  ::mkdir((dir / "Sub.png").c_str(), 0700);
  const std::string any = dir / listing_order(dir.path).front();

  // Siblings: every non-folder, lower-cased from its bytes, stably sorted, the first 2000.
  std::vector<std::string> names;
  for (auto& n : listing_order(dir.path))
    if (n != "Sub.png") names.push_back(n);
  // The sort works on the raw bytes. Converting with utf8_lossy first could make different invalid
  // names equal and change their order.
  stable_sort_lower(names);
  if (names.size() > kMaxSiblingFiles) names.resize(kMaxSiblingFiles);
  std::vector<FolderDocEntry> expected;
  for (const auto& n : names) {
    FolderDocEntry d;
    // The entry carries converted text, while stat and read_head below use the raw name, as the
    // converted one would not find a file whose name has invalid bytes.
    d.path = utf8_lossy(dir / n);
    d.name = utf8_lossy(n);
    d.ext = unicode_lower(name_extension(d.name));
    struct stat st;
    ::stat((dir / n).c_str(), &st);
    d.size = std::uint64_t(st.st_size);
    d.supported = probe_kind(d.ext, read_head(dir / n)).has_value();
    d.image = is_image_ext(d.ext) || is_raw_ext(d.ext);
    expected.push_back(d);
  }
  const auto got = list_sibling_files(any);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "at " << i;

  // Images: the valid names of image and RAW extensions (the folder too), stably sorted.
  std::vector<std::string> images;
  for (auto& n : listing_order(dir.path)) {
    const std::string ext = unicode_lower(name_extension(utf8_lossy(n)));
    // Unlike the siblings above, these names are converted before the sort, and no cap is applied.
    if (is_image_ext(ext) || is_raw_ext(ext)) images.push_back(utf8_lossy(n));
  }
  stable_sort_lower(images);
  ReaderCore core({}, nullptr);
  const auto got_images = list_folder_images(core, any);
  ASSERT_TRUE(got_images);
  ASSERT_EQ(got_images->size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    ASSERT_EQ((*got_images)[i].name, images[i]) << "at " << i;
    ASSERT_EQ((*got_images)[i].path, dir / images[i]);
  }
}

// Below the cap every file is kept; above it the first 2000 are selected before sorting.
INSTANTIATE_TEST_SUITE_P(Sizes, ListingMatchesReference, ::testing::Values(300, 2600));

}  // namespace
}  // namespace kl
