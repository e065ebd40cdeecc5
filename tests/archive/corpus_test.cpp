// Every real archive and comic of the shared corpus opens, lists and reads its entries, or is
// refused with the reader's text. Skipped when the corpus is not present.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/archive_fixtures.hpp"
#include "reader/engine/archive/archive_engine.hpp"
#include "reader/engine/comic/comic_engine.hpp"

namespace kl {
namespace {

const std::string kCorpus = std::string(KL_SOURCE_DIR) + "/../shared/corpus/";

struct Expect {
  const char* file;
  const char* refusal;  // null: opens, and every entry (page) reads
};

bool corpus_present() {
  return std::filesystem::exists(kCorpus + "archive/SOURCES.md");
}

TEST(Corpus, Archives) {
  if (!corpus_present()) GTEST_SKIP() << "no shared corpus beside the checkout";
  const Expect table[] = {
      {"chinese.zip", nullptr},
      {"non_utf8.zip", nullptr},
      {"test_1.7z", nullptr},
      {"encrypt-aes256.zip",
       "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后浏览，或改用未加密版本。"},
      {"encrypted_1.7z",
       "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后阅读，或改用未加密版本。"},
      {"filename_encryption.7z",
       "该压缩包已加密。Kestrolane 不存储、不破解密码；可先在外部解压后阅读，或改用未加密版本。"},
  };
  ArchiveEngine engine;
  for (const auto& t : table) {
    std::string path = kCorpus + "archive/" + t.file;
    auto meta = engine.open_file_ref(file_ref_for_path(path));
    if (t.refusal) {
      ASSERT_FALSE(meta.has_value()) << t.file;
      EXPECT_EQ(meta.error().message, t.refusal) << t.file;
      continue;
    }
    ASSERT_TRUE(meta.has_value()) << t.file << ": " << meta.error().message;
    Document doc{meta->doc_id, *meta, nullptr};
    auto list = engine.archive_list_entries(doc);
    ASSERT_TRUE(list.has_value());
    for (const auto& e : *list) {
      auto content =
          engine.archive_read_entry(doc, percent_encode_component(e.path), kMaxEntryBytes);
      // Paths with "/" stay readable when encoded piece by piece; the whole-path encoding
      // above turns "/" into %2F, which decodes back to "/".
      ASSERT_TRUE(content.has_value())
          << t.file << " " << e.path << ": " << content.error().message;
      EXPECT_EQ(content->bytes.size(), e.size) << t.file << " " << e.path;
    }
  }
  auto chinese =
      engine.archive_list_entries(testing::disk_document(kCorpus + "archive/chinese.zip"));
  EXPECT_EQ(chinese->at(0).path, "七个房间.txt");
}

TEST(Corpus, Comics) {
  if (!corpus_present()) GTEST_SKIP() << "no shared corpus beside the checkout";
  ComicEngine engine;
  auto v10 = engine.open_file_ref(file_ref_for_path(kCorpus + "comic/v10.cbz"));
  ASSERT_TRUE(v10.has_value()) << v10.error().message;
  EXPECT_EQ(v10->pages, 3u);
  Document doc{v10->doc_id, *v10, nullptr};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    auto page = engine.render_page(doc, n, 100);
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(page->bytes.at(0), 0xFF);
    EXPECT_EQ(page->mime, "image/jpeg");
  }
  auto cbr = engine.open_file_ref(file_ref_for_path(kCorpus + "comic/fake_cbr.cbr"));
  ASSERT_FALSE(cbr.has_value());
  EXPECT_EQ(cbr.error().message, ".cbr 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。");
  auto rar = engine.open_file_ref(file_ref_for_path(kCorpus + "archive/winrar.rar"));
  EXPECT_EQ(rar.error().message, ".rar 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。");
}

}  // namespace
}  // namespace kl
