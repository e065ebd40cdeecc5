// Crash recovery: the manifest's exact file form, its strict reading, and the scan that adds
// the recovery copies the manifest does not name.
#include <gtest/gtest.h>

#include "services/recovery_folder.hpp"
#include "workspace/workspace_fixture.hpp"

#ifndef KL_WORKSPACE_GOLDEN_DIR
#error "KL_WORKSPACE_GOLDEN_DIR must name tests/workspace/golden"
#endif

namespace kl::testing {
namespace {

using Json = nlohmann::json;

// Every test here talks to the commands through the fixture and then compares either the raw reply
// text or the bytes on disk. The two helpers give the recovery folder's path and the entry
// expected for a copy that only the scan found.
class Session : public WorkspaceFixture {
 protected:
  // Only builds the path. The folder is not created, so tests can assert that a command left it
  // absent.
  fs::path tmp() const { return dir_ / "kestrolane-tmp-files"; }
  // The stem is passed apart from the name because only the last extension is dropped: "a.b.txt"
  // has the stem "a.b". An unnamed copy is reported as utf8 and temp whatever it holds.
  Json added(const std::string& name, const std::string& stem) {
    return Json{{"path", (tmp() / name).string()},
                {"title", "恢复副本 " + stem},
                {"encoding", "utf8"},
                {"temp", true},
                {"recoverySource", "未登记的本地草稿（请核对内容后另存为）"}};
  }
};

const char* kGoldenEntries = R"([
  {"path": "/home/u/notes.txt", "title": "notes \"quoted\" \\ 中文", "encoding": "gbk", "temp": false,
   "recoverySource": null, "extra": [1, 2]},
  {"path": "/data/kestrolane-tmp-files/a.txt", "title": "tab\tline\nnext \u0001", "encoding": "utf16le",
   "temp": true, "recoverySource": "草稿"}
])";

TEST_F(Session, WriteMatchesTheGoldenFileByteForByte) {
  EXPECT_EQ(call("session_write", std::string(R"({"entries":)") + kGoldenEntries + "}").json, "null");
  EXPECT_EQ(read_file(tmp() / "session.json"), read_file(fs::path(KL_WORKSPACE_GOLDEN_DIR) / "session.json"));
  // The second write replaces the whole manifest. An empty list stays as [] on its own line, with
  // two-space indent and no newline at the end of the file.
  EXPECT_EQ(call("session_write", R"({"entries":[]})").json, "null");
  EXPECT_EQ(read_file(tmp() / "session.json"), "{\n  \"version\": 1,\n  \"entries\": []\n}");
  // The folder itself is no concern of the pages: nothing but the manifest was written.
  std::vector<std::string> names;
  // A helper file left behind by either write would show up as a second name.
  for (const auto& e : fs::directory_iterator(tmp())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.json"});
}

TEST_F(Session, ReadListsTheManifestThenUnnamedCopiesInByteOrder) {
  // The names make byte order differ from an alphabetical or numeric one: 'B' (0x42) sorts before
  // 'a' (0x61), "a.txt" before "a10.txt" because '.' (0x2E) is below '1' (0x31), and "a10" before
  // "a9" because '1' is below '9'.
  write_file(tmp() / "a.txt", "a");
  write_file(tmp() / "B.txt", "b");
  write_file(tmp() / "a.b.txt", "ab");
  write_file(tmp() / "a10.txt", "");
  write_file(tmp() / "a9.txt", "");
  // None of the next three is a copy: the extension is matched by case, a bare ".txt" has no stem,
  // and x.txt is a folder.
  write_file(tmp() / "Notes.TXT", "no");
  write_file(tmp() / ".txt", "no");
  fs::create_directories(tmp() / "x.txt");
  auto r = ok("session_read");
  // Without a manifest the copies are still listed; only "present" tells the two situations apart.
  EXPECT_EQ(r, (Json{{"entries",
                      {added("B.txt", "B"), added("a.b.txt", "a.b"), added("a.txt", "a"), added("a10.txt", "a10"),
                       added("a9.txt", "a9")}},
                     {"present", false}}));

  // A manifest naming a.txt exactly, and A.TXT-cased or slash-doubled spellings of others.
  const Json manifest_entries = Json::array(
      {Json{{"path", (tmp() / "a.txt").string()}, {"title", "mine"}, {"encoding", "gbk"}, {"temp", false}},
       Json{{"path", (tmp() / "b.txt").string()}, {"title", "case"}, {"encoding", "utf8"}, {"temp", false}},
       Json{{"path", tmp().string() + "//a9.txt"}, {"title", "slashes"}, {"encoding", "utf8"}, {"temp", false}}});
  EXPECT_EQ(call("session_write", Json{{"entries", manifest_entries}}.dump()).json, "null");
  r = ok("session_read");
  // Manifest entries come first, in their own order and unchanged. Paths are compared as plain
  // text, so only a.txt counts as named: "b.txt" does not cover B.txt, and "//a9.txt" does not
  // cover a9.txt, which is therefore listed a second time.
  Json expected = manifest_entries;
  for (const auto& [name, stem] : std::vector<std::pair<std::string, std::string>>{
           {"B.txt", "B"}, {"a.b.txt", "a.b"}, {"a10.txt", "a10"}, {"a9.txt", "a9"}})
    expected.push_back(added(name, stem));
  EXPECT_EQ(r, (Json{{"entries", expected}, {"present", true}}));
}

TEST_F(Session, StrictManifestReading) {
  // This copy is named by no manifest below, so the entries are never empty and back() has an
  // element in each case.
  write_file(tmp() / "c.txt", "c");
  const std::string entry = R"({"path":"/p","title":"t","encoding":"utf8","temp":false})";
  struct Case {
    std::string text;
    bool present;
  };
  // Surrounding whitespace, unknown keys and another version number are accepted. A byte order
  // mark, trailing text, a repeated key and a version outside an unsigned 32-bit integer are not;
  // 4294967296 is one past that range. One bad entry turns down the whole manifest.
  const std::vector<Case> cases = {
      {R"({"version":1,"entries":[)" + entry + "]}", true},
      {" \r\n\t{\"version\":7,\"entries\":[]}\n ", true},
      {R"({"version":1,"entries":[],"more":{"x":1}})", true},
      {"\xEF\xBB\xBF{\"version\":1,\"entries\":[]}", false},
      {R"({"version":1,"entries":[]} x)", false},
      {R"({"version":1,"entries":[]}{})", false},
      {R"({"version":-1,"entries":[]})", false},
      {R"({"version":1.5,"entries":[]})", false},
      {R"({"version":"1","entries":[]})", false},
      {R"({"version":4294967296,"entries":[]})", false},
      {R"({"entries":[]})", false},
      {R"({"version":1})", false},
      {R"({"version":1,"entries":{}})", false},
      {R"({"version":1,"version":1,"entries":[]})", false},
      {R"({"version":1,"entries":[{"path":"/p","path":"/q","title":"t","encoding":"utf8","temp":false}]})", false},
      {R"({"version":1,"entries":[{"path":null,"title":"t","encoding":"utf8","temp":false}]})", false},
      {R"({"version":1,"entries":[{"path":"/p","title":"t","encoding":"utf8","temp":"no"}]})", false},
      {R"({"version":1,"entries":[{"path":"/p","title":"t","encoding":"UTF8","temp":false}]})", false},
      {R"({"version":1,"entries":[{"path":"/p","title":"t","encoding":"utf8"}]})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(tmp() / "session.json", c.text);
    auto r = ok("session_read");
    EXPECT_EQ(r["present"], c.present) << c.text;
    // The scan runs whether or not the manifest was accepted, and its finds follow the manifest's
    // entries, so c.txt is last either way.
    EXPECT_EQ(r["entries"].back()["path"], (tmp() / "c.txt").string()) << c.text;
  }
}

TEST_F(Session, RecoverySourceNullOrAbsentIsLeftOut) {
  EXPECT_EQ(call("session_write", R"({"entries":[{"path":"/a","title":"a","encoding":"utf8","temp":false,"recoverySource":null},{"path":"/b","title":"b","encoding":"ansi","temp":true}]})")
                .json,
            "null");
  // The reply is compared as text, so a "recoverySource":null in place of the missing key would
  // fail, as would a changed key order.
  EXPECT_EQ(call("session_read").json,
            R"({"entries":[{"path":"/a","title":"a","encoding":"utf8","temp":false},{"path":"/b","title":"b","encoding":"ansi","temp":true}],"present":true})");
}

TEST_F(Session, BadEntriesAreRefusedBeforeAnyWork) {
  // In order: an encoding spelled "utf-8" instead of "utf8", an entry without a path, entries that
  // are not an array, and no entries at all. Each is reported against the argument `entries`, not
  // against the field inside it.
  for (const std::string bad : {R"({"entries":[{"path":"/a","title":"a","encoding":"utf-8","temp":false}]})",
                                R"({"entries":[{"title":"a","encoding":"utf8","temp":false}]})",
                                R"({"entries":{}})", R"({})"}) {
    Reply r = call("session_write", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.json.find("invalid args `entries` for command `session_write`") != std::string::npos) << r.json;
  }
  // A successful write creates the folder, so its absence shows the refusal came before any file
  // work.
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(Session, NoFolderAndFolderFailures) {
  // A missing folder is an ordinary empty answer, and reading does not create it.
  EXPECT_EQ(call("session_read").json, R"({"entries":[],"present":false})");
  EXPECT_FALSE(fs::exists(tmp()));
  // The paths are spliced in without JSON escaping, which holds as long as dir_ contains no quote
  // or backslash.
  EXPECT_EQ(call("autosave_info").json, R"({"tmpDir":")" + tmp().string() + R"(","saveDir":")" +
                                            (dir_ / "kestrolane-save-files").string() + R"("})");
  EXPECT_FALSE(fs::exists(tmp()));
  // A plain file where the folder belongs makes the write fail even for a user whom permission
  // bits would not stop.
  write_file(tmp(), "a file in the way");
  auto e = err("session_write", R"({"entries":[]})");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("写会话清单失败：")) << e;
  EXPECT_EQ(read_file(tmp()), "a file in the way");
  // Poisoning comes last because both commands need the settings store and answer nothing but this
  // error afterwards.
  state_->settings_store.poison();
  EXPECT_EQ(err("autosave_info"), app_error_json("internal", "设置存储锁已损坏，请重启应用"));
  EXPECT_EQ(err("session_read"), app_error_json("internal", "设置存储锁已损坏，请重启应用"));
}

}  // namespace
}  // namespace kl::testing
