/*
 * Runs the archive engine over prepared zip and 7z fixtures: opening, listing, reading entries,
 * and the exact messages shown when one of these is refused. Listing gives cleaned-up paths in
 * display order, while reading takes a requested path, resolves it and returns bytes with a MIME
 * type. Further tests cover entries that unpack to more than they should, an archive replaced on
 * disk under a live document, and the name helpers by themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/archive_fixtures.hpp"
#include "reader/container/entry_names.hpp"
#include "reader/engine/archive/archive_engine.hpp"

namespace kl {
namespace {

using testing::archive_fixture;
using testing::disk_document;
using testing::text_of;

// The zip and 7z wordings differ in one word, 浏览 here and 阅读 below, so each format needs its own
// constant.
constexpr std::string_view kZipEncrypted =
    "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后浏览，或改用未加密版本。";
constexpr std::string_view kSevenZEncrypted =
    "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后阅读，或改用未加密版本。";

// Keeps the list's order, so comparing the result checks the sorting as well as the names.
std::vector<std::string> paths_of(const std::vector<ArchiveEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

TEST(ArchiveEngine, ListsNormalisedPathsInNaturalOrder) {
  ArchiveEngine engine;
  auto list = engine.archive_list_entries(disk_document(archive_fixture("names.zip")));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // Digits compare by value and letters without case, which gives p1, P2, p10 rather than p1, p10,
  // P2. The entry ../x.txt is listed, though a request to read it is refused.
  EXPECT_EQ(paths_of(*list),
            (std::vector<std::string>{"../x.txt", "a b.txt", "a/b/c.txt", "b.txt", "docs/a.txt",
                                      "empty.txt", "p1.jpg", "P2.jpg", "p10.jpg"}));
  auto docs = std::find_if(list->begin(), list->end(),
                           [](const ArchiveEntry& e) { return e.path == "docs/a.txt"; });
  EXPECT_EQ(docs->name, "a.txt");
  EXPECT_EQ(docs->size, 6u);
}

TEST(ArchiveEngine, OpensWithOnePageAndRefusesBitmaps) {
  ArchiveEngine engine;
  auto meta = engine.open_file_ref(file_ref_for_path(archive_fixture("names.zip")));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->pages, 1u);
  EXPECT_EQ(meta->kind, DocKind::Text);
  EXPECT_EQ(meta->engine, EngineKind::Archive);
  EXPECT_EQ(meta->title, "names.zip");
  // Built by hand from the returned metadata. The single page only stands for the archive as a
  // whole, so rendering even page 1 is an error.
  Document doc{meta->doc_id, *meta, nullptr};
  EXPECT_EQ(engine.render_page(doc, 1, 100).error().message,
            "该格式为归档浏览（文件树 + 条目预览），无位图页");
  EXPECT_EQ(engine.thumbnail(doc, 1).error().message,
            "该格式为归档浏览（文件树 + 条目预览），无位图页");
  EXPECT_FALSE(engine.toc(doc).has_value());
  EXPECT_TRUE(engine.auto_toc(doc).empty());
  FileRef inner = file_ref_for_path(archive_fixture("names.zip"));
  inner.ext = "ZIP";
  // Bytes in place of a path stand for an archive inside another one. The refusal goes by the
  // extension, quoted in the case it was given, so two arbitrary bytes will do.
  auto refused = engine.open(DocSource{inner, make_shared_bytes({1, 2})});
  EXPECT_EQ(refused.error().message,
            "该格式（ZIP）在压缩包内暂不支持直接打开，请解压后用对应程序打开");
}

TEST(ArchiveEngine, OpenFailures) {
  struct Case {
    std::string file;
    ReaderErrorKind kind;
    std::string title, message;
  };
  // The message for a missing file quotes its full path, so the expected text has to be built at
  // run time.
  const std::string missing = archive_fixture("missing.zip");
  // An archive with nothing to list counts as empty. That includes empty-files.7z, because
  // zero-length files are not listed from 7z archives. Encrypted archives are refused on opening
  // rather than at the first read. EOCD is the end of central directory record, which a zip reader
  // must locate first.
  const Case cases[] = {
      {"folders.zip", ReaderErrorKind::Generic, "压缩包为空", "压缩包内没有文件"},
      {"empty.zip", ReaderErrorKind::Generic, "压缩包为空", "压缩包内没有文件"},
      {"empty-files.7z", ReaderErrorKind::Generic, "压缩包为空", "压缩包内没有文件"},
      {"encrypted.zip", ReaderErrorKind::EncryptedArchive, "暂不支持带密码压缩包",
       std::string(kZipEncrypted)},
      {"header-enc.7z", ReaderErrorKind::EncryptedArchive, "暂不支持带密码压缩包",
       std::string(kSevenZEncrypted)},
      {"data-enc.7z", ReaderErrorKind::EncryptedArchive, "暂不支持带密码压缩包",
       std::string(kSevenZEncrypted)},
      {"notzip.zip", ReaderErrorKind::Generic, "无法打开该文件",
       "压缩包解析失败：Could not find EOCD"},
      {"missing.zip", ReaderErrorKind::Generic, "文件不存在", "文件不存在：" + missing},
  };
  ArchiveEngine engine;
  for (const auto& c : cases) {
    auto got = engine.open_file_ref(file_ref_for_path(archive_fixture(c.file)));
    ASSERT_FALSE(got.has_value()) << c.file;
    EXPECT_EQ(got.error().kind, c.kind) << c.file;
    EXPECT_EQ(got.error().title, c.title) << c.file;
    EXPECT_EQ(got.error().message, c.message) << c.file;
  }
}

TEST(ArchiveEngine, ReadsEntriesByResolvedPath) {
  struct Case {
    std::string requested;
    std::string content;  // empty with `error` set: the error message
    std::string error;
  };
  // Requests are percent-decoded, so a%20b.txt finds "a b.txt", and "." and empty segments are
  // dropped, so a/./b//c.txt finds a/b/c.txt. A path that climbs out, names a drive or has nothing
  // left is illegal, even when the archive does hold an entry called ../x.txt.
  const Case cases[] = {
      {"a%20b.txt", "a space b", ""},
      {"a/./b//c.txt", "deep", ""},
      {"docs\\a.txt", "", "定位条目失败：docs/a.txt（压缩包里没有这个条目）"},  // stored as ./docs\a.txt
      {"../x.txt", "", "非法资源路径：../x.txt"},
      {"c:/x.txt", "", "非法资源路径：c:/x.txt"},
      {"/", "", "非法资源路径：/"},
      {"empty.txt", "", ""},
      {"b.txt", "", "定位条目失败：b.txt（压缩包里没有这个条目）"},  // stored as ././b.txt
  };
  ArchiveEngine engine;
  Document doc = disk_document(archive_fixture("names.zip"));
  for (const auto& c : cases) {
    auto got = engine.archive_read_entry(doc, c.requested, kMaxEntryBytes);
    // The error field picks the branch, not the content, because empty.txt is a successful read of
    // zero bytes.
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.requested << ": " << got.error().message;
      EXPECT_EQ(text_of(got->bytes), c.content);
      EXPECT_EQ(got->mime, "text/plain");
    } else {
      ASSERT_FALSE(got.has_value()) << c.requested;
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(ArchiveEngine, SevenZipListsAndReadsNormalisedNames) {
  ArchiveEngine engine;
  Document doc = disk_document(archive_fixture("plain.7z"));
  auto list = engine.archive_list_entries(doc);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // Zero-length files are not listed from 7z archives.
  EXPECT_EQ(paths_of(*list),
            (std::vector<std::string>{"a.txt", "p1.jpg", "P2.jpg", "p10.jpg", "sub/b.txt"}));
  auto b = engine.archive_read_entry(doc, "sub/./b.txt", kMaxEntryBytes);
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_EQ(text_of(b->bytes), "bravo\n");
  auto a = engine.archive_read_entry(doc, "a.txt", kMaxEntryBytes);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(text_of(a->bytes), "alpha\n");
  // The 7z message ends after the path; the zip one adds a note in brackets.
  EXPECT_EQ(engine.archive_read_entry(doc, "zzz.txt", kMaxEntryBytes).error().message,
            "定位条目失败：zzz.txt");
  auto jpg = engine.archive_read_entry(doc, "P2.jpg", kMaxEntryBytes);
  ASSERT_TRUE(jpg.has_value());
  EXPECT_EQ(jpg->mime, "image/jpeg");
}

TEST(ArchiveEngine, DamagedAndForeignNames) {
  ArchiveEngine engine;
  // The entry is found and unpacked, but its checksum does not match, so an error comes back
  // instead of the damaged bytes.
  auto crc = engine.archive_read_entry(disk_document(archive_fixture("crc.zip")), "bad.txt",
                                       kMaxEntryBytes);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error().message,
            "解压失败：Invalid checksum（压缩方式可能不受支持，请用外部工具解压后查看）");
  // This name reads correctly as GBK and the one in cp437.zip as CP437, so the decoder has to
  // choose between them for each archive.
  auto gbk = engine.archive_list_entries(disk_document(archive_fixture("gbk.zip")));
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(gbk->at(0).path, "中文.txt");
  // The request is the percent-encoded UTF-8 of 中文.txt. It matches because the stored name is
  // decoded before the two are compared.
  auto read = engine.archive_read_entry(disk_document(archive_fixture("gbk.zip")),
                                        "%E4%B8%AD%E6%96%87.txt", kMaxEntryBytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(text_of(read->bytes), "gbk name");
  auto cp437 = engine.archive_list_entries(disk_document(archive_fixture("cp437.zip")));
  ASSERT_TRUE(cp437.has_value());
  EXPECT_EQ(cp437->at(0).path, "Çü.txt");
}

TEST(ArchiveEngine, BombsAreRefusedFastAndSmall) {
  ArchiveEngine engine;
  auto bomb = engine.archive_read_entry(disk_document(archive_fixture("bomb.zip")),
                                        "word/document.xml", kMaxEntryBytes);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().message.find("zip bomb"), std::string::npos) << bomb.error().message;
  // The declared size can't be relied on, so the output is also counted while unpacking and
  // stopped once it passes that size.
  auto lie = engine.archive_read_entry(disk_document(archive_fixture("lie.zip")), "lie.txt",
                                       kMaxEntryBytes);
  ASSERT_FALSE(lie.has_value());
  EXPECT_NE(lie.error().message.find("more data than its declared size"), std::string::npos);
  // The 42-style archive lists (16 inner zips); nothing is unpacked recursively.
  auto nested = engine.archive_list_entries(disk_document(archive_fixture("nested.zip")));
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->size(), 16u);
  // An inner zip comes back as plain bytes, still packed, which is why it stays under 1 MiB.
  auto inner = engine.archive_read_entry(disk_document(archive_fixture("nested.zip")), "lib 0.zip",
                                         kMaxEntryBytes);
  ASSERT_TRUE(inner.has_value());
  EXPECT_LT(inner->bytes.size(), 1u << 20);
  // A cap below the declared size refuses before reading.
  auto capped =
      engine.archive_read_entry(disk_document(archive_fixture("names.zip")), "a/b/c.txt", 2);
  ASSERT_FALSE(capped.has_value());
  // The entry holds "deep", 4 bytes, against a cap of 2; the error reports the declared size, not
  // the cap.
  EXPECT_EQ(capped.error().message, entry_too_large(4).message);
  // A peak does not fall when memory is freed, so checking it last covers the reads above.
  EXPECT_LT(testing::peak_rss_mib(), 200);
}

TEST(ArchiveEngine, ChangedArchiveIsReadAgain) {
  std::string path = ::testing::TempDir() + "/changing.zip";
  // Overwriting lets the test start cleanly when an earlier run left its copy in the temp folder.
  std::filesystem::copy_file(archive_fixture("names.zip"), path,
                             std::filesystem::copy_options::overwrite_existing);
  ArchiveEngine engine;
  Document doc = disk_document(path);
  ASSERT_EQ(engine.archive_list_entries(doc)->size(), 9u);
  // This read and the listing before it fill the engine's caches. Without them the checks after
  // the swap would pass even if stale data were never dropped.
  ASSERT_EQ(text_of(engine.archive_read_entry(doc, "a/b/c.txt", kMaxEntryBytes)->bytes), "deep");
  std::filesystem::copy_file(archive_fixture("gbk.zip"), path,
                             std::filesystem::copy_options::overwrite_existing);
  // Same path and docId, new size: the caches do not answer for the old archive.
  EXPECT_EQ(engine.archive_list_entries(doc)->size(), 1u);
  // The old archive's entry must fail now, since a cached copy would still return "deep".
  EXPECT_FALSE(engine.archive_read_entry(doc, "a/b/c.txt", kMaxEntryBytes).has_value());
}

TEST(EntryNames, Table) {
  EXPECT_EQ(normalize_entry_path("././a.txt"), "a.txt");
  EXPECT_EQ(normalize_entry_path("./docs\\a.txt"), "docs/a.txt");
  // Inner ".." and doubled slashes are left alone here; only leading "./" parts and backslashes
  // are rewritten.
  EXPECT_EQ(normalize_entry_path("a/../b//c"), "a/../b//c");
  EXPECT_EQ(archive_entry_mime("README"), "application/octet-stream");
  EXPECT_EQ(archive_entry_mime("notes.TXT"), "text/plain");
  // Without a dot the whole name is taken as the extension, so "c" counts as C source, while
  // README matches no known type and falls back to octet-stream.
  EXPECT_EQ(archive_entry_mime("c"), "text/plain");
  EXPECT_EQ(archive_entry_mime("x.pdf"), "application/pdf");
  EXPECT_EQ(archive_entry_mime("x.SVG"), "image/svg+xml");
  EXPECT_TRUE(is_image_name("cover.WEBP"));
  // Only the part after the last dot counts, here "bak".
  EXPECT_FALSE(is_image_name("scan.jpeg.bak"));
  EXPECT_TRUE(is_image_name("jpg"));  // no ".": the whole name is the extension
}

}  // namespace
}  // namespace kl
