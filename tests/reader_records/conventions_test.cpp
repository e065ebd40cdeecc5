// What all reader commands share: the thumbnail address of a path and search cancellation.
#include <gtest/gtest.h>

#include "commands/reader/search_cancel.hpp"
#include "reader/core/doc_id.hpp"
#include "reader_records/records_fixture.hpp"
#include "reader_road/stand_in.hpp"

namespace kl {
namespace {

using nlohmann::json;
using testing::RecordsFixture;

class ConventionsTest : public RecordsFixture {};

TEST_F(ConventionsTest, ThumbnailAddressOfAPath) {
  const std::string pdf = (dir_ / "Book.PDF").string();
  // The upper-case extension is deliberate: Book.PDF must still be recognised as a document that
  // has a thumbnail.
  test::write_road_doc(pdf, 3, 64);
  struct stat st {};
  ::stat(pdf.c_str(), &st);
  const std::int64_t mtime =
      std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // The address names page 1 and carries the file's time in milliseconds, so a file saved again at
  // a later time gets a different address.
  EXPECT_EQ(ok("reader_thumb_for_path", json{{"path", pdf}}.dump()),
            "tl://localhost/doc/" + doc_id_for_path(pdf) + "/thumb/1?v=" + std::to_string(mtime));
  write_file(dir_ / "notes.txt", "%PDF-road pages=1 body=8");
  // The text file has PDF-like content but still gets null, so content alone does not earn an
  // address. A missing file and a path into an archive answer null as well, not an error.
  for (const auto& p : {(dir_ / "notes.txt").string(), (dir_ / "missing.pdf").string(),
                        (dir_ / "a.zip::x.pdf").string()})
    EXPECT_EQ(ok("reader_thumb_for_path", json{{"path", p}}.dump()), nullptr) << p;
}

TEST_F(ConventionsTest, CancelSetsTheFlagOfARunningSearchOnly) {
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"q1"})"), false);
  auto flag = enter_search_cancel("q1");
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"q1"})"), true);
  // Cancelling does not remove the entry, so a repeated cancel still answers true until the search
  // leaves.
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"q1"})"), true);
  EXPECT_TRUE(flag->load());
  // Query ids are compared with case.
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"Q1"})"), false);
  // A newer search under the same id keeps its entry when the older one ends.
  auto newer = enter_search_cancel("q1");
  // Leaving passes the search's own flag as well as the id. The older flag no longer matches the
  // registered one, so the newer search stays cancellable.
  leave_search_cancel("q1", flag);
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"q1"})"), true);
  EXPECT_TRUE(newer->load());
  leave_search_cancel("q1", newer);
  EXPECT_EQ(ok("reader_search_cancel", R"({"queryId":"q1"})"), false);
}

TEST_F(ConventionsTest, CommandsWithoutAStoreAnswerEmptyValues) {
  // Without a store, reads answer empty values, while a write fails with an error because it could
  // not be kept.
  core_->reading_store.reset();
  EXPECT_EQ(ok("reader_recent_files", R"({"limit":5})"), json::array());
  EXPECT_EQ(ok("reader_list_annotations", R"({"path":"/a"})"), json::array());
  EXPECT_EQ(ok("reader_reading_stats")["totalMinutes"], 0);
  EXPECT_EQ(err("reader_add_bookmark", R"({"path":"/a","position":1,"label":""})")["kind"],
            "generic");
}

TEST_F(ConventionsTest, APoisonedStoreTouchesNoRecord) {
  ok("reader_add_bookmark", R"({"path":"/a","position":1,"label":""})");
  store_->poison_for_test();
  EXPECT_EQ(err("reader_add_bookmark", R"({"path":"/a","position":2,"label":""})")["message"],
            "阅读库锁已损坏，请重启应用");
  // The read answers an empty list although a row exists; the count taken directly from the table
  // shows that the first bookmark survived and the second was never written.
  EXPECT_EQ(ok("reader_list_bookmarks", R"({"path":"/a"})"), json::array());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM bookmark"), 1);
}

}  // namespace
}  // namespace kl
