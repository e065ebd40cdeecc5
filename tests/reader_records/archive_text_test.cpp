// reader_archive_text over the in-memory archive stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "reader_records/records_fixture.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordsFixture;

// A view built from a plain literal ends at its first NUL, so callers whose bytes contain zeros
// pass a std::string with an explicit length instead.
Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class ArchiveTextTest : public RecordsFixture {
 protected:
  void SetUp() override {
    RecordsFixture::SetUp();
    zip_ = (dir_ / "book.zip").string();
    // The file holds just the four signature bytes; what a test reads comes from the entries
    // registered with set_archive under this same path string.
    write_file(zip_, std::string("PK\x03\x04", 4));
  }
  // Opens the archive and answers its docId.
  std::string open_archive(std::vector<test::ArchiveEngine::Entry> entries) {
    archive_->set_archive(zip_, std::move(entries));
    auto opened =
        ok("reader_open_document",
           json{{"file",
                 {{"path", zip_}, {"name", "book.zip"}, {"ext", "zip"}, {"size", 0}, {"mtime", 0}}}}
               .dump());
    return opened["docId"];
  }
  Reply text_of(const std::string& id, const std::string& entry) {
    return call("reader_archive_text", json{{"docId", id}, {"entry", entry}}.dump());
  }
  std::string zip_;
};

TEST_F(ArchiveTextTest, AnEntryBecomesATextDocument) {
  const auto id = open_archive({{"docs/readme.md", bytes_of("# T\r\nline\r\nlast\n")}});
  struct stat st {};
  ::stat(zip_.c_str(), &st);
  // Seconds and nanoseconds are joined into whole milliseconds: 12 s and 345,678,901 ns give
  // 12345. The reply carries the modification time of the zip on disk, not one belonging to the
  // entry.
  const std::int64_t mtime =
      std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  Reply r = text_of(id, "docs/readme.md");
  ASSERT_TRUE(r.ok) << r.json;
  // The raw reply text is compared, so key order, null values and number formatting are all
  // pinned. The path goes through json's dump to get the same escaping as in the reply.
  EXPECT_EQ(
      r.json,
      "{\"id\":\"\",\"path\":" + json(zip_ + "::docs/readme.md").dump() +
          ",\"title\":\"readme.md\",\"content\":\"# T\\r\\nline\\r\\nlast\\n\","
          "\"encoding\":\"utf8\",\"encodingDetected\":true,\"size\":16,\"tier\":\"normal\","
          "\"isDirty\":false,\"mtime\":" +
          std::to_string(mtime) +
          ",\"lineCount\":3,\"lineEnding\":\"crlf\",\"eolProfile\":{\"dominant\":\"crlf\","
          "\"counts\":{\"lf\":1,\"crlf\":2,\"cr\":0},\"minority\":[{\"line\":3,\"kind\":\"lf\"}],"
          "\"minorityTotal\":1,\"mixed\":true},\"isBinary\":false,\"decodedLosslessly\":true,"
          "\"magic\":null}");
}

TEST_F(ArchiveTextTest, EncodingsAndBinaryEntries) {
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  // The UTF-16 entry is a two-byte mark followed by three little-endian units. Every second byte
  // of its text is zero, yet it must count as text, while the lone zero in zero.txt makes that
  // entry binary.
  const auto id = open_archive({{"u16.txt", bytes_of(std::string("\xFF\xFEh\0i\0\n\0", 8))},
                                {"zero.txt", bytes_of(std::string("a\0b", 3))},
                                {"gbk.txt", bytes_of("\xD6\xD0\xCE\xC4")},
                                {"pic.png", bytes_of(png)}});
  auto u16 = json::parse(text_of(id, "u16.txt").json);
  EXPECT_EQ(u16["encoding"], "utf16le");
  EXPECT_EQ(u16["isBinary"], false);
  EXPECT_EQ(u16["content"], "hi\n");
  auto zero = json::parse(text_of(id, "zero.txt").json);
  EXPECT_EQ(zero["isBinary"], true);
  // A binary entry still answers its content; the explicit length 3 keeps the comparison from
  // stopping at the NUL.
  EXPECT_EQ(zero["content"], std::string("a\0b", 3));
  auto gbk = json::parse(text_of(id, "gbk.txt").json);
  EXPECT_EQ(gbk["encoding"], "gbk");
  EXPECT_EQ(gbk["content"], "中文");
  EXPECT_EQ(gbk["decodedLosslessly"], true);
  auto pic = json::parse(text_of(id, "pic.png").json);
  EXPECT_EQ(pic["isBinary"], true);
  EXPECT_EQ(pic["magic"], json::parse(R"({"id":"png","label":"PNG 图片","category":"image"})"));
}

TEST_F(ArchiveTextTest, SizeLimitsAndMissingEntries) {
  // 8 x 1048576 bytes. The limit is inclusive: exact.txt is accepted, and one byte more is
  // refused.
  const std::size_t limit = 8'388'608;
  const auto id = open_archive({{"exact.txt", Bytes(limit, 'a')},
                                {"over.txt", Bytes(limit + 1, 'a')},
                                {"bomb.txt", Bytes(9 * 1048576, 'a'), 10}});
  const auto reads_before = archive_->reads.load();
  Reply over = text_of(id, "over.txt");
  EXPECT_EQ(
      over.json,
      R"({"kind":"generic","title":"无法打开该文件","message":"该文本条目 8.0 MB，超过压缩包内文本上限（8 MB），请解压后用编辑器打开"})");
  EXPECT_EQ(archive_->reads.load(), reads_before);  // refused before extraction
  EXPECT_EQ(json::parse(text_of(id, "bomb.txt").json)["message"],
            "该文本条目解压后 9.0 MB，超过压缩包内文本上限（8 MB），请解压后用编辑器打开");
  Reply exact = text_of(id, "exact.txt");
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(json::parse(exact.json)["size"], limit);
  // Entry names are matched byte for byte: no "./" is stripped, no backslash is turned round and
  // case counts.
  for (const char* wrong : {"./exact.txt", "dir\\exact.txt", "EXACT.txt"})
    EXPECT_EQ(json::parse(text_of(id, wrong).json)["message"],
              std::string("压缩包内找不到条目：") + wrong);
  EXPECT_EQ(json::parse(text_of("d0000000000000000", "exact.txt").json)["message"],
            "文档未打开：d0000000000000000（归档句柄已释放，找不到压缩包路径）");
}

}  // namespace
}  // namespace kl
