// Archives made at test time with the tools users make them with (7z, Python's zipfile):
// names outside ASCII under the "C" locale, 7z bombs, zip entries packed with LZMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "archive/archive_fixtures.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/container/zip_container.hpp"
#include "reader/engine/archive/archive_engine.hpp"
#include "reader/engine/comic/comic_engine.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using testing::disk_document;
using testing::read_all;
using testing::text_of;

class ArchiveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's locale, as the program has it when started with LANG=C.
    std::setlocale(LC_ALL, "C");
    dir_ = fs::path(::testing::TempDir()) /
           ("archive-faults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / "in" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Runs a shell command in the input folder; the test fails when it does.
  void run(const std::string& cmd) {
    const std::string full = "cd '" + (dir_ / "in").string() + "' && { " + cmd + "; } >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  std::string out(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

std::vector<std::string> paths_of(const std::vector<ArchiveEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

TEST_F(ArchiveFaults, SevenZipNamesOutsideAsciiUnderTheCLocale) {
  put("第一章.txt", "chapter one\n");
  put("a.txt", "alpha\n");
  put("插图/图.txt", "picture\n");
  run("7z a -bd '" + out("book.7z") + "' 第一章.txt a.txt 插图");
  ArchiveEngine engine;
  Document doc = disk_document(out("book.7z"));
  auto list = engine.archive_list_entries(doc);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(paths_of(*list), (std::vector<std::string>{"a.txt", "插图/图.txt", "第一章.txt"}));
  auto one = engine.archive_read_entry(doc, "第一章.txt", kMaxEntryBytes);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(text_of(one->bytes), "chapter one\n");

  // A comic of CJK-named pages.
  put("页01.jpg", "\xFF\xD8\xFF\xE0" "1");
  put("页02.jpg", "\xFF\xD8\xFF\xE0" "2");
  run("7z a -bd '" + out("pages.cb7") + "' 页01.jpg 页02.jpg");
  ComicEngine comic;
  auto meta = comic.open_file_ref(file_ref_for_path(out("pages.cb7")));
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ(meta->pages, 2u);
  Document cdoc{meta->doc_id, *meta, nullptr};
  auto page = comic.render_page(cdoc, 2, 100);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(text_of(page->bytes), "\xFF\xD8\xFF\xE0" "2");
}

TEST_F(ArchiveFaults, SevenZipBombIsRefusedBeforeUnpacking) {
  put("small.txt", "small\n");
  // 256 MiB of zeros pack into a few tens of KB.
  run("head -c 268435456 /dev/zero > zeros.bin && 7z a -bd -mx=1 '" + out("bomb.7z") +
      "' small.txt zeros.bin && rm zeros.bin");
  ASSERT_LT(fs::file_size(out("bomb.7z")), 1u << 20);
  ArchiveEngine engine;
  Document doc = disk_document(out("bomb.7z"));
  ASSERT_TRUE(engine.archive_list_entries(doc).has_value());
  const auto started = std::chrono::steady_clock::now();
  auto bomb = engine.archive_read_entry(doc, "zeros.bin", kMaxEntryBytes);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().message,
            "解压失败：entry inflates more than 200 times its compressed size (zip bomb)"
            "（压缩方式可能不受支持，请用外部工具解压后查看）");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_LT(testing::peak_rss_mib(), 200);
  // The honest entry beside it still reads.
  auto small = engine.archive_read_entry(doc, "small.txt", kMaxEntryBytes);
  ASSERT_TRUE(small.has_value()) << small.error().message;
  EXPECT_EQ(text_of(small->bytes), "small\n");
  // The same bomb as a comic page.
  run("head -c 268435456 /dev/zero > p2.jpg && cp small.txt p1.jpg && 7z a -bd -mx=1 '" +
      out("bomb.cb7") + "' p1.jpg p2.jpg && rm p2.jpg");
  ComicEngine comic;
  auto meta = comic.open_file_ref(file_ref_for_path(out("bomb.cb7")));
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  auto page = comic.render_page(Document{meta->doc_id, *meta, nullptr}, 2, 100);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message,
            "解压失败：entry inflates more than 200 times its compressed size (zip bomb)");
  EXPECT_LT(testing::peak_rss_mib(), 200);
}

TEST_F(ArchiveFaults, ZipEntriesPackedWithLzmaAreRead) {
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += std::to_string(i) + "\n";
  put("long.txt", long_text);
  put("p1.jpg", "\xFF\xD8\xFF\xE0" "page one");
  run("python3 -c \"import zipfile; z = zipfile.ZipFile('" + out("lzma.zip") +
      "', 'w', zipfile.ZIP_LZMA); z.write('long.txt'); z.write('p1.jpg', '中文/p1.jpg'); "
      "z.close()\" && cp '" + out("lzma.zip") + "' '" + out("lzma.cbz") + "'");
  ArchiveEngine engine;
  Document doc = disk_document(out("lzma.zip"));
  auto list = engine.archive_list_entries(doc);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(paths_of(*list), (std::vector<std::string>{"long.txt", "中文/p1.jpg"}));
  auto got = engine.archive_read_entry(doc, "long.txt", kMaxEntryBytes);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(text_of(got->bytes), long_text);
  // Streamed from an offset, as the media server reads.
  auto stream = engine.archive_open_entry_stream(doc, "long.txt", 10);
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  std::string streamed;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = (*stream)->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    if (*n == 0) break;
    streamed.append(buf.begin(), buf.begin() + std::ptrdiff_t(*n));
  }
  EXPECT_EQ(streamed, long_text.substr(10));
  // A cap below the entry still refuses.
  auto capped = engine.archive_read_entry(doc, "中文/p1.jpg", 3);
  ASSERT_FALSE(capped.has_value());

  // The comic engine and an archive held in memory (office packages, EPUB) read the same.
  ComicEngine comic;
  auto meta = comic.open_file_ref(file_ref_for_path(out("lzma.cbz")));
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  auto page = comic.render_page(Document{meta->doc_id, *meta, nullptr}, 1, 100);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(text_of(page->bytes), "\xFF\xD8\xFF\xE0" "page one");
  // A zip of another producer, read in place from the shared corpus; 7z says what it holds.
  const std::string corpus = "/work/shared/corpus/archive/testfile-lzma.zip";
  if (fs::exists(corpus)) {
    run("7z x -so '" + corpus + "' abac-repeat.txt > '" + out("abac-repeat.txt") + "'");
    auto other = engine.archive_read_entry(disk_document(corpus), "abac-repeat.txt", kMaxEntryBytes);
    ASSERT_TRUE(other.has_value()) << other.error().message;
    EXPECT_EQ(other->bytes, read_all(out("abac-repeat.txt")));
    EXPECT_EQ(other->bytes.size(), 64u);
  }
  auto mem = ZipArchive::open_memory(make_shared_bytes(read_all(out("lzma.zip"))));
  ASSERT_TRUE(mem.has_value());
  auto index = mem->find("long.txt");
  ASSERT_TRUE(index.has_value());
  auto whole = mem->read(*index, kMaxPartBytes);
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(text_of(*whole), long_text);
}

// Zips as Python writes them at scale: a zip64 end record (more than 65,535 entries), an
// archive comment, stored and deflated entries, entry comments and extra fields, a UTF-8
// name. Listed and read the same from disk and from memory; a damaged entry is refused.
TEST_F(ArchiveFaults, LargeZipsWithZip64EndRecordsListAndRead) {
  run("python3 -c \"\nimport zipfile\n"
      "z = zipfile.ZipFile('" + out("big.zip") + "', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.comment = b'made by the test PK'\n"
      "for i in range(70000): z.writestr('d%d/f%05d.txt' % (i % 9, i), ('line %d\\\\n' % i) * (i % 5))\n"
      "zi = zipfile.ZipInfo('stored/\u00e9.bin')\n"
      "zi.compress_type = zipfile.ZIP_STORED\n"
      "zi.comment = b'entry comment'\n"
      "zi.extra = b'\\\\xfe\\\\xca\\\\x02\\\\x00ok'\n"
      "z.writestr(zi, bytes(range(256)) * 4)\n"
      "z.writestr('last.txt', 'the end ' * 1000)\n"
      "z.close()\n\"");
  const Bytes bytes = read_all(out("big.zip"));
  std::string stored;
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 256; ++b) stored.push_back(static_cast<char>(b));
  std::string last;
  for (int k = 0; k < 1000; ++k) last += "the end ";

  ArchiveEngine engine;
  Document doc = disk_document(out("big.zip"));
  ASSERT_TRUE(engine.open_file_ref(doc.meta.file).has_value());
  auto list = engine.archive_list_entries(doc);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 70002u);
  EXPECT_EQ(list->front().path, "d0/f00000.txt");
  EXPECT_EQ(list->back().path, "stored/\u00e9.bin");
  auto mem = ZipArchive::open_memory(make_shared_bytes(Bytes(bytes)));
  ASSERT_TRUE(mem.has_value()) << mem.error();
  ASSERT_EQ(mem->entries().size(), 70002u);
  for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"d3/f00012.txt", "line 12\nline 12\n"}, {"d0/f00000.txt", ""},
           {"stored/\u00e9.bin", stored}, {"last.txt", last}}) {
    auto got = engine.archive_read_entry(doc, name, kMaxEntryBytes);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message;
    EXPECT_EQ(text_of(got->bytes), want) << name;
    auto index = mem->find(name);
    ASSERT_TRUE(index.has_value()) << name;
    auto whole = mem->read(*index, kMaxPartBytes);
    ASSERT_TRUE(whole.has_value()) << name << ": " << whole.error().text;
    EXPECT_EQ(text_of(*whole), want) << name;
  }
  // Streamed from an offset (the stored entry is sought, the deflated one inflated past it).
  for (auto [name, offset, whole] : std::vector<std::tuple<std::string, std::size_t, std::string>>{
           {"stored/\u00e9.bin", 1000, stored}, {"last.txt", 7000, last}}) {
    const std::string want = whole.substr(offset);
    auto stream = engine.archive_open_entry_stream(doc, name, offset);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    std::string streamed;
    std::vector<std::uint8_t> buf(100);
    for (;;) {
      auto n = (*stream)->read(buf);
      ASSERT_TRUE(n.has_value()) << n.error().message;
      if (*n == 0) break;
      streamed.append(buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    }
    EXPECT_EQ(streamed, want) << name;
  }

  // The last entry's deflated data damaged: its checksum no longer agrees, and it is refused.
  Bytes damaged = bytes;
  const std::string marker = "last.txt";
  auto at = std::search(damaged.begin(), damaged.end(), marker.begin(), marker.end());
  ASSERT_NE(at, damaged.end());
  at[marker.size() + 5] ^= 0x55;  // inside the compressed data after the local header
  std::ofstream(out("damaged.zip"), std::ios::binary)
      .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
  ArchiveEngine fresh;
  auto bad = fresh.archive_read_entry(disk_document(out("damaged.zip")), "last.txt", kMaxEntryBytes);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("解压失败：")) << bad.error().message;
  auto good = fresh.archive_read_entry(disk_document(out("damaged.zip")), "d3/f00012.txt",
                                       kMaxEntryBytes);
  ASSERT_TRUE(good.has_value()) << good.error().message;
}

// A plain .rar is an archive: the archive engine names it and refuses it without touching it.
TEST(ArchiveEngineRar, ARarIsRefusedAsAnArchive) {
  ArchiveEngine engine;
  for (const char* ext : {"rar", "RAR"}) {
    FileRef ref{std::string("/nonexistent/backup.") + ext, "backup", ext, 0, 0};
    auto got = engine.open_file_ref(ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().title, "暂不支持该压缩包格式");
    EXPECT_EQ(got.error().message, ".rar 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。");
  }
}

}  // namespace
}  // namespace kl
