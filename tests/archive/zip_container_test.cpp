/*
 * Checks reading one entry of a ZIP book in a single call, from a file on disk or from bytes
 * already in memory. The outcome is either the unpacked content or a reader error whose kind,
 * title and message are meant for the user, so the tests compare these texts exactly. Bad archives
 * are refused without large memory use.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "archive/archive_fixtures.hpp"
#include "reader/container/zip_container.hpp"

namespace kl {
namespace {

using testing::archive_fixture;
using testing::read_all;
using testing::text_of;

// A null byte pointer makes the container read from the path.
DocSource disk(const std::string& path) {
  return DocSource{file_ref_for_path(path), nullptr};
}

TEST(ZipContainer, ReadsEntriesFromDiskAndMemory) {
  auto a = open_zip_container(disk(archive_fixture("names.zip")), "a/b/c.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(text_of(*a), "deep");
  // The path does not exist, so success shows that the supplied bytes are used and the disk is
  // left alone.
  DocSource mem{file_ref_for_path("/nonexistent/in-memory.epub"),
                make_shared_bytes(read_all(archive_fixture("case.zip")))};
  auto b = open_zip_container(mem, "ppt/presentation.xml");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(text_of(*b), "<p:presentation/>");
}

TEST(ZipContainer, ErrorTable) {
  struct Case {
    std::string file, entry, message;
    // Generic unless a row says otherwise; encryption has a kind of its own, so callers can tell
    // it apart without comparing texts.
    ReaderErrorKind kind = ReaderErrorKind::Generic;
  };
  const std::string missing = "/nonexistent/book.epub";
  const Case cases[] = {
      {missing, "x", "文件不存在：" + missing},
      {archive_fixture("notzip.zip"), "x", "EPUB 容器解析失败：Could not find EOCD"},
      {archive_fixture("names.zip"), "nope.xhtml", "EPUB 内缺少条目：nope.xhtml"},
      {archive_fixture("crc.zip"), "bad.txt", "解压失败：bad.txt（Invalid checksum）"},
      {archive_fixture("encrypted.zip"), "SECRET.TXT",
       "该 EPUB 含加密条目。Kestrolane 不存储、不破解 DRM 密钥；可改用无 DRM 的正版副本。",
       ReaderErrorKind::EncryptedArchive},
      {archive_fixture("lie.zip"), "lie.txt",
       "解压失败：lie.txt（entry holds more data than its declared size）"},
  };
  for (const auto& c : cases) {
    auto got = open_zip_container(disk(c.file), c.entry);
    ASSERT_FALSE(got.has_value()) << c.file;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().kind, c.kind);
  }
}

TEST(ZipContainer, BombFailsFastAndSmall) {
  auto got = open_zip_container(disk(archive_fixture("bomb.zip")), "word/document.xml");
  ASSERT_FALSE(got.has_value());
  // Just the prefix is compared, which leaves open which check stops the bomb first.
  EXPECT_TRUE(got.error().message.starts_with("解压失败：word/document.xml（"))
      << got.error().message;
  EXPECT_LT(testing::peak_rss_mib(), 200);
}

TEST(ZipContainer, PermissionDeniedSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file; run unprivileged to see this";
  std::string path = ::testing::TempDir() + "/locked.epub";
  // Works on a copy because the permissions are removed next, and the shared fixture must stay
  // readable for the other tests.
  std::filesystem::copy_file(archive_fixture("names.zip"), path,
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0);
  auto got = open_zip_container(disk(path), "a/b/c.txt");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().title, "没有读取权限");
  EXPECT_EQ(got.error().message, "没有权限读取该文件：" + path);
}

}  // namespace
}  // namespace kl
