/*
 * Runs the open, reload, probe and mark-as-text commands on real files and checks both the JSON
 * answers and the records they leave in the app state. Size and line count put a file in a tier: a
 * normal file is read, decoded and profiled, while a larger one is answered without content unless
 * the editor is forced and the size allows it. Fidelity, line-ending profiles and tier counts are
 * kept per normalized path and outlive a call. Some tests plant or poison these records to show
 * which of them an answer depends on.
 */
#include <chrono>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/path_key.hpp"
#include "workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// "中文\r\n测试\r\n" in GBK.
const std::string kGbk = "\xD6\xD0\xCE\xC4\r\n\xB2\xE2\xCA\xD4\r\n";

class OpenFile : public WorkspaceFixture {
 protected:
  // Looks the path up under its normalized key and copies the value out while the lock is held.
  // nullopt means nothing was ever recorded for the path. The final value() needs a healthy lock,
  // so call this before poisoning the fidelity record.
  std::optional<FileFidelity> fidelity(const std::string& path) {
    return state_->fidelity
        .with([&](FidelityRecords& f) -> std::optional<FileFidelity> {
          auto it = f.find(normalize_path_key(path));
          if (it == f.end()) return std::nullopt;
          return it->second;
        })
        .value();
  }
};

TEST_F(OpenFile, GbkFileWithItsProfile) {
  const std::string path = put("gbk.txt", kGbk);
  Json d = ok("open_file", path_args(path));
  EXPECT_EQ(d["path"], path);
  EXPECT_EQ(d["title"], "gbk.txt");
  EXPECT_EQ(d["content"], "中文\r\n测试\r\n");
  EXPECT_EQ(d["encoding"], "gbk");
  EXPECT_EQ(d["encodingDetected"], true);
  // The bytes on disk, 12 here, not the length of the decoded content, which is 16 bytes in UTF-8.
  EXPECT_EQ(d["size"], kGbk.size());
  EXPECT_EQ(d["tier"], "normal");
  EXPECT_EQ(d["isDirty"], false);
  EXPECT_EQ(d["lineCount"], 2);
  EXPECT_EQ(d["lineEnding"], "crlf");
  EXPECT_EQ(d["eolProfile"], Json::parse(R"({"dominant":"crlf","counts":{"lf":0,"crlf":2,"cr":0},"minority":[],"minorityTotal":0,"mixed":false})"));
  EXPECT_EQ(d["isBinary"], false);
  EXPECT_EQ(d["decodedLosslessly"], true);
  EXPECT_EQ(d["magic"], nullptr);
  // The length of a UUID in text form. The next line shows that opening the same file again gives
  // a new one.
  EXPECT_EQ(d["id"].get<std::string>().size(), 36u);
  EXPECT_NE(ok("open_file", path_args(path))["id"], d["id"]);
  EXPECT_EQ(fidelity(path), FileFidelity::Lossless);
}

TEST_F(OpenFile, KeysComeInTheRecordsOrder) {
  const std::string path = put("a.txt", "a");
  const std::string text = call("open_file", path_args(path)).json;
  std::vector<std::string> keys;
  // Plain nlohmann::json sorts its keys and would hide the order; ordered_json keeps them as they
  // came.
  const auto doc = nlohmann::ordered_json::parse(text);
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "title", "content", "encoding", "encodingDetected", "size",
                                            "tier", "isDirty", "mtime", "lineCount", "lineEnding", "eolProfile",
                                            "isBinary", "decodedLosslessly", "magic"}));
}

TEST_F(OpenFile, ReloadGbkAsUtf8IsLossyAndBackAgain) {
  const std::string path = put("gbk.txt", kGbk);
  Json lossy = ok("reload_file", path_args(path, R"(,"encoding":"utf8")"));
  EXPECT_EQ(lossy["encoding"], "utf8");
  // False because the caller named the encoding, so nothing had to be detected.
  EXPECT_EQ(lossy["encodingDetected"], false);
  EXPECT_EQ(lossy["decodedLosslessly"], false);
  // These are the UTF-8 bytes of U+FFFD, the mark left where a byte sequence could not be decoded.
  EXPECT_NE(lossy["content"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(fidelity(path), FileFidelity::Lossy);
  // The file itself never changed, so decoding it properly restores the text, and the new result
  // replaces the Lossy record.
  Json again = ok("reload_file", path_args(path, R"(,"encoding":"gbk")"));
  EXPECT_EQ(again["decodedLosslessly"], true);
  EXPECT_EQ(again["content"], "中文\r\n测试\r\n");
  EXPECT_EQ(fidelity(path), FileFidelity::Lossless);
}

TEST_F(OpenFile, MixedEndingsListTheMinorityAndALoneFinalCrCounts) {
  Json d = ok("open_file", path_args(put("mixed.txt", "a\r\nb\nc\r\nd\r")));
  EXPECT_EQ(d["lineEnding"], "crlf");
  // The answer gives line number and kind for each odd line, but not the hash that the stored
  // profile also holds.
  EXPECT_EQ(d["eolProfile"], Json::parse(R"({"dominant":"crlf","counts":{"lf":1,"crlf":2,"cr":1},)"
                                         R"("minority":[{"line":2,"kind":"lf"},{"line":4,"kind":"cr"}],"minorityTotal":2,"mixed":true})"));
  EXPECT_EQ(d["lineCount"], 4);  // three LFs and the text after the last one
}

TEST_F(OpenFile, RefusalsAndTheirTexts) {
  const std::string folder = (dir_ / "files").string();
  fs::create_directories(folder);
  const auto folder_error = app_error_json("unsupported", "这是一个文件夹，不是文本文件");
  EXPECT_EQ(err("open_file", path_args(folder)), folder_error);
  // Forcing the editor does not lift the refusal.
  EXPECT_EQ(err("open_file", path_args(folder, R"(,"forceEditor":true)")), folder_error);
  EXPECT_EQ(err("probe_path", path_args(folder)), folder_error);
  // Reload reports a folder as "io" with a different text, where open and probe say "unsupported".
  Json reload_folder = err("reload_file", path_args(folder, R"(,"encoding":"utf8")"));
  EXPECT_EQ(reload_folder["kind"], "io");
  EXPECT_TRUE(reload_folder["message"].get<std::string>().starts_with("读取文件失败：这是一个目录")) << reload_folder;

  const std::string missing = (dir_ / "missing.txt").string();
  for (const char* cmd : {"open_file", "probe_path"}) {
    Json e = err(cmd, path_args(missing));
    EXPECT_EQ(e["kind"], "notfound");
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("无法访问文件：找不到文件或目录")) << e;
  }
  EXPECT_EQ(err("reload_file", path_args(missing, R"(,"encoding":"gbk")"))["kind"], "notfound");

  // A FIFO without a writer: refused at once, never opened for a read that would not end.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto not_regular = app_error_json("unsupported", "这不是普通文件（管道、套接字或设备），不能按文本打开");
  EXPECT_EQ(err("open_file", path_args(fifo)), not_regular);
  EXPECT_EQ(err("probe_path", path_args(fifo)), not_regular);
  EXPECT_EQ(err("reload_file", path_args(fifo, R"(,"encoding":"utf8")")), not_regular);
  // A device that supplies zeros without end, so trying to read it whole would never finish.
  EXPECT_EQ(err("open_file", path_args("/dev/zero")), not_regular);
}

TEST_F(OpenFile, SparseFileAboveTwoGigabytes) {
  const std::string path = (dir_ / "sparse.bin").string();
  {
    std::ofstream(path).close();
    // Sets the length without writing data, so the file takes almost no disk space. The size is 2
    // GiB plus one byte, just past what a forced open accepts as a request.
    ASSERT_EQ(::truncate(path.c_str(), 2147483649LL), 0);
  }
  EXPECT_EQ(err("open_file", path_args(path, R"(,"forceEditor":true)")),
            app_error_json("unsupported", "文件超过 2GB，不能整份载入编辑器（内存装不下）；请用只读分块浏览"));
  Json d = ok("open_file", path_args(path));
  EXPECT_EQ(d["tier"], "huge");
  EXPECT_EQ(d["content"], "");
  EXPECT_EQ(d["size"], 2147483649LL);
  Json p = ok("probe_path", path_args(path));
  EXPECT_EQ(p, Json::parse(R"({"path":)" + Json(path).dump() + R"(,"size":2147483649,"tier":"huge","lines":null})"));
  // Even with no content to decode, the answer carries the encoding that was asked for.
  Json r = ok("reload_file", path_args(path, R"(,"encoding":"gbk")"));
  EXPECT_EQ(r["tier"], "huge");
  EXPECT_EQ(r["encoding"], "gbk");
}

// A forced open of a file beyond what a whole load can hold (the whole-load limit, 1 GiB at
// most) is answered as without forceEditor: no content, browsed in pieces; nothing is read.
TEST_F(OpenFile, ForcedOpenAboveTheWholeLoadLimitIsBrowsed) {
  // One byte above 1 GiB and exactly 2 GiB: the two ends of the range where a forced open is
  // answered without content but not refused.
  for (const long long size : {1073741825LL, 2147483648LL}) {
    const std::string path = (dir_ / ("sparse-" + std::to_string(size) + ".txt")).string();
    {
      std::ofstream(path).close();
      ASSERT_EQ(::truncate(path.c_str(), size), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    Json d = ok("open_file", path_args(path, R"(,"forceEditor":true)"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(d["tier"], "large") << size;
    EXPECT_EQ(d["content"], "");
    EXPECT_EQ(d["size"], size);
    EXPECT_EQ(d["encodingDetected"], false);
  }
}

TEST_F(OpenFile, LargeTierWithoutAndWithForceEditor) {
  // Sets both limits explicitly, so the sizes below do not depend on the defaults.
  ok("save_settings", R"({"settings":{"largeFileMaxBytes":4194304,"largeFileMaxLines":100000}})");
  // One byte over the limit of 4194304.
  const std::string path = put("large.txt", std::string(4194305, 'x'));
  // Plants a value that opening would not produce for this plain text, so the checks below can
  // tell a record left alone from one written anew.
  ok("mark_file_as_text", path_args(path));
  Json d = ok("open_file", path_args(path));
  EXPECT_EQ(d["tier"], "large");
  EXPECT_EQ(d["content"], "");
  EXPECT_EQ(d["encoding"], "utf8");
  EXPECT_EQ(d["encodingDetected"], false);
  EXPECT_EQ(d["lineCount"], 0);
  EXPECT_EQ(d["lineEnding"], "lf");
  EXPECT_EQ(d["eolProfile"], nullptr);
  EXPECT_EQ(d["magic"], nullptr);
  EXPECT_EQ(d["isBinary"], false);
  EXPECT_EQ(d["decodedLosslessly"], true);
  EXPECT_EQ(fidelity(path), FileFidelity::ForcedText);  // no content, no new value
  Json f = ok("open_file", path_args(path, R"(,"forceEditor":true)"));
  EXPECT_EQ(f["tier"], "large");
  EXPECT_EQ(f["content"].get<std::string>().size(), 4194305u);
  EXPECT_EQ(f["lineCount"], 1);
  // This time the content was decoded, so the result replaces ForcedText.
  EXPECT_EQ(fidelity(path), FileFidelity::Lossless);
  // Too many lines is large as well.
  std::string lines;
  // Only 100001 bytes, far below the byte limit, so the line count alone must make the file large.
  for (int i = 0; i < 100001; ++i) lines += "\n";
  EXPECT_EQ(ok("probe_path", path_args(put("lines.txt", lines)))["tier"], "large");
}

TEST_F(OpenFile, EmptyFileAndBinaryAndUtf16) {
  Json e = ok("open_file", path_args(put("empty.txt", "")));
  EXPECT_EQ(e["content"], "");
  EXPECT_EQ(e["encoding"], "utf8");
  EXPECT_EQ(e["lineCount"], 0);
  EXPECT_EQ(e["eolProfile"]["mixed"], false);
  // The literal is split after \xFE because a hex escape swallows every hex digit that follows,
  // and 'a' is one. The s suffix keeps the zero bytes.
  Json u = ok("open_file", path_args(put("u16.txt", "\xFF\xFE" "a\0\n\0b\0"s)));
  EXPECT_EQ(u["encoding"], "utf16le");
  EXPECT_EQ(u["isBinary"], false);
  EXPECT_EQ(u["content"], "a\nb");
  // English in UTF-16 without a mark is text; a stray zero among ASCII bytes stays binary.
  Json nobom = ok("open_file", path_args(put("u16nobom.txt", "a\0b\0"s)));
  EXPECT_EQ(nobom["encoding"], "utf16le");
  EXPECT_EQ(nobom["isBinary"], false);
  EXPECT_EQ(nobom["content"], "ab");
  Json plain = ok("open_file", path_args(put("stray.dat", "ab\0cd"s)));
  EXPECT_EQ(plain["encoding"], "utf8");
  EXPECT_EQ(plain["isBinary"], true);
  // A match on the leading bytes fills magic with the kind of file, and the content still counts
  // as binary.
  Json png = ok("open_file", path_args(put("x.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s)));
  EXPECT_EQ(png["magic"], Json::parse(R"({"id":"png","label":"PNG 图片","category":"image"})"));
  EXPECT_EQ(png["isBinary"], true);
}

TEST_F(OpenFile, TierCacheSparesTheCountAndFollowsTheStamp) {
  const std::string path = put("c.txt", "1\n2\n3\n");
  Json first = ok("open_file", path_args(path));
  EXPECT_EQ(first["lineCount"], 3);
  // Plant a count the file does not have: the next open must take it from the cache.
  const std::string key = normalize_path_key(path);
  state_->tier_cache.with([&](TierCache& c) { c.entries.at(key).lines = 777; });
  std::string twin = path;
  // Doubles the last slash: /t/c.txt becomes /t//c.txt.
  twin.insert(twin.rfind('/'), "/");  // another spelling of the same path: same key
  EXPECT_EQ(ok("open_file", path_args(twin))["lineCount"], 777);
  // Reload takes the planted count as well, so it uses the same cache as open.
  EXPECT_EQ(ok("reload_file", path_args(path, R"(,"encoding":"utf8")"))["lineCount"], 777);
  // Another size is a miss; the new entry replaces the old one.
  write_file(path, "1\n2\n3\n4\n");
  EXPECT_EQ(ok("open_file", path_args(path))["lineCount"], 4);
  EXPECT_EQ(state_->tier_cache.with([&](TierCache& c) { return c.entries.at(key).lines; }).value(), 4u);
  // probe_path never reads the cache but stores into it.
  state_->tier_cache.with([&](TierCache& c) { c.entries.at(key).lines = 9; });
  // 4 rather than the planted 9 shows that the lines were really counted.
  EXPECT_EQ(ok("probe_path", path_args(path))["lines"], 4);
}

TEST_F(OpenFile, PoisonedRecords) {
  const std::string path = put("p.txt", "a\r\nb\n");
  state_->tier_cache.poison();
  // The tier cache only saves work: with its lock poisoned the lines are counted afresh. The other
  // two records are not optional, and a poisoned lock there fails the command.
  EXPECT_EQ(ok("open_file", path_args(path))["lineCount"], 2);
  EXPECT_TRUE(ok("probe_path", path_args(path))["lines"] == 2);
  state_->line_endings.poison();
  EXPECT_EQ(err("open_file", path_args(path)), app_error_json("internal", "换行符画像记录锁已损坏，请重启应用"));
  EXPECT_EQ(fidelity(path), FileFidelity::Lossless);  // stored before the failing store
  state_->fidelity.poison();
  // Both records are poisoned by now, and the fidelity text comes back because that record is
  // stored first.
  EXPECT_EQ(err("reload_file", path_args(path, R"(,"encoding":"utf8")")),
            app_error_json("internal", "文件保真度记录锁已损坏，请重启应用"));
  EXPECT_EQ(err("mark_file_as_text", path_args(path)), app_error_json("internal", "文件保真度记录锁已损坏，请重启应用"));
}

// Marking only writes a record under the path's key, so the file need not exist.
TEST_F(OpenFile, MarkFileAsTextNeedsNoFile) {
  const std::string path = (dir_ / "nowhere.txt").string();
  EXPECT_EQ(call("mark_file_as_text", path_args(path)).json, "null");
  EXPECT_EQ(fidelity(path), FileFidelity::ForcedText);
}

TEST_F(OpenFile, ProfilesAreKeptPerPath) {
  const std::string path = put("m.txt", "a\nb\r\nc\r\n");
  ok("open_file", path_args(path));
  // The lambda returns a copy, so the checks below run without holding the lock.
  auto rec = state_->line_endings.with([&](EolRecords& r) { return r.profiles.at(normalize_path_key(path)); }).value();
  EXPECT_EQ(rec.profile.dominant, LineEnding::Crlf);
  ASSERT_EQ(rec.profile.minority.size(), 1u);
  // "a" is the one line ending in LF, against two ending in CRLF.
  EXPECT_EQ(rec.profile.minority[0].hash, fnv1a64("a"));
  EXPECT_TRUE(rec.has_detail);
}

}  // namespace
}  // namespace kl::testing
