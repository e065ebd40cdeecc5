/*
 * Runs the application commands through the dispatcher against a temporary data folder and checks
 * replies, files on disk and calls to the recording shell. The fixture builds the state on the
 * first call, or earlier when a test calls start() itself, which it must do after preparing files
 * that are read at start or before touching state_ directly. Successful replies are compared as
 * raw text where member order matters and as parsed JSON where only values do. Refusals are
 * compared with their complete text in most tests, because the pages receive that text.
 */
#include <cstdlib>

#include "app/data_usage.hpp"
#include "app_fixture.hpp"
#include "models/settings.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

class Commands : public AppFixture {};

// The raw text is compared, so a changed bound, a reordered member or added spacing fails here.
TEST_F(Commands, ConfigBoundsAreTheFixedBytes) {
  Reply r = call("config_bounds");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json,
            R"({"largeFileMaxBytes":[4194304,67108864],"largeFileMaxLines":[100000,2000000],"searchHitsLimit":[100,20000],)"
            R"("recentFilesLimit":[5,100],"searchHistoryLimit":[5,50],"ttsRate":[50,200],"batchMaxFiles":[1,20000],)"
            R"("batchMaxHits":[1,20000],"batchIgnoredDirsMax":20})");
}

TEST_F(Commands, SaveSettingsNormalisesAndWritesTheExactFile) {
  // Both values lie outside their ranges and are moved to the nearest bound: font size 100 falls
  // to 48 and speech rate 10 rises to 50. The unknown key is dropped, not stored.
  auto reply = ok("save_settings", R"({"settings":{"fontSize":100,"ttsRate":10,"unknownKey":1}})");
  EXPECT_EQ(reply["fontSize"], 48);
  EXPECT_EQ(reply["ttsRate"], 50);
  EXPECT_EQ(reply["configVersion"], 2);
  EXPECT_FALSE(reply.contains("unknownKey"));
  AppSettings expected;
  expected.fontSize = 48;
  expected.ttsRate = 50;
  // The file has to match the serializer's text byte for byte, with untouched settings at their
  // defaults.
  EXPECT_EQ(read_file(dir_ / "config.json"), settings_to_file_text(expected));
  EXPECT_EQ(call("load_settings").json, settings_to_compact_json(expected));
}

TEST_F(Commands, SaveSettingsFromEmptyFormsGivesDefaults) {
  // An empty array is accepted as a settings value just like an empty object. Both sides pass
  // through the key-sorting Json type, so the comparison is about values and not member order.
  for (const char* v : {"{}", "[]"}) {
    auto reply = ok("save_settings", std::string(R"({"settings":)") + v + "}");
    EXPECT_EQ(reply.dump(), Json::parse(settings_to_compact_json(default_settings())).dump()) << v;
  }
}

TEST_F(Commands, SaveSettingsRefusalsChangeNothing) {
  ok("save_settings", R"({"settings":{"theme":"dark"}})");
  // The dark theme makes the saved file differ from the defaults, so a refusal that reset the
  // settings would show in the comparison at the end.
  const std::string before = read_file(dir_ / "config.json");
  // Only the beginning is compared here, since the message goes on after the number.
  EXPECT_TRUE(err("save_settings", R"({"settings":{"fontSize":14.5}})").get<std::string>().starts_with(
      "invalid args `settings` for command `save_settings`: invalid type: floating point `14.5`"));
  EXPECT_EQ(err("save_settings", R"({"settings":null})"),
            Json("invalid args `settings` for command `save_settings`: invalid type: null, expected struct AppSettings"));
  EXPECT_EQ(err("save_settings", R"({})"),
            Json("invalid args `settings` for command `save_settings`: command save_settings missing required key settings"));
  EXPECT_EQ(err("save_settings", R"({"settings":3})"),
            Json("invalid args `settings` for command `save_settings`: invalid type: integer `3`, expected struct AppSettings"));
  EXPECT_EQ(read_file(dir_ / "config.json"), before);
  EXPECT_EQ(ok("load_settings")["theme"], "dark");
}

TEST_F(Commands, LegacyConfigMigratesAtStart) {
  // The file has to exist before start(), because the settings store is loaded from the folder
  // there.
  write_file(dir_ / "config.json", R"({"mode":"advanced","configVersion":1,"hiddenToolbarIcons":["a"]})");
  start();
  auto s = ok("load_settings");
  EXPECT_EQ(s["mode"], "custom");
  EXPECT_EQ(s["advanced"], false);
  EXPECT_EQ(s["configVersion"], 2);
}

TEST_F(Commands, CorruptConfigGivesDefaultsAndSurvivesAsBadCopy) {
  write_file(dir_ / "config.json", "{not json");
  start();
  EXPECT_EQ(call("load_settings").json, settings_to_compact_json(default_settings()));
  // Saving puts a new config.json in place. The unreadable text must then still exist in exactly
  // one "config.json.bad-" file, with its content unchanged.
  ok("save_settings", R"({"settings":{}})");
  int copies = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("config.json.bad-")) {
      ++copies;
      EXPECT_EQ(read_file(e.path()), "{not json");
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(Commands, TierLimitsClampAndSurvivePoison) {
  // Both numbers lie within the ranges that config_bounds reports (4194304 to 67108864 bytes,
  // 100000 to 2000000 lines), so they come back unchanged as the normal tier.
  ok("save_settings", R"({"settings":{"largeFileMaxBytes":33554432,"largeFileMaxLines":150000}})");
  EXPECT_EQ(call("tier_limits").json, R"({"normalMaxBytes":33554432,"normalMaxLines":150000,"largeMaxBytes":2147483648})");
  // After poisoning, tier_limits still answers, now with 16777216 bytes and 200000 lines, while
  // loading and saving report the damaged lock. config_bounds keeps working as well.
  state_->settings_store.poison();
  EXPECT_EQ(call("tier_limits").json, R"({"normalMaxBytes":16777216,"normalMaxLines":200000,"largeMaxBytes":2147483648})");
  EXPECT_EQ(err("load_settings"), app_error_json("internal", "设置存储锁已损坏，请重启应用"));
  EXPECT_EQ(err("save_settings", R"({"settings":{}})"), app_error_json("internal", "设置存储锁已损坏，请重启应用"));
  EXPECT_TRUE(call("config_bounds").ok);
}

TEST_F(Commands, ThrowingWhileHoldingALockPoisonsIt) {
  // Needed because the next step uses state_ directly, and that pointer is null until the state is
  // built.
  start();
  // The exception must reach the caller and also leave the lock marked as damaged, which the
  // following command then reports.
  EXPECT_THROW(state_->launch_files.with([](std::vector<std::string>&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(err("get_launch_files"), app_error_json("internal", "启动参数锁已损坏，请重启应用"));
}

TEST_F(Commands, ApplicationInformation) {
  start({"/a.txt", "/b.md"});
  EXPECT_EQ(call("platform").json, "\"linux\"");
  auto info = ok("app_info");
  EXPECT_EQ(info["version"], "1.0.0");
  ASSERT_TRUE(info["exePath"].is_string());
  // The reported size is checked against the file on disk, since the test binary's size differs
  // from build to build.
  EXPECT_EQ(info["exeSize"].get<std::uint64_t>(), fs::file_size(info["exePath"].get<std::string>()));
  EXPECT_TRUE(info["productPageUrl"].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(info["productPageUrl"].get<std::string>().ends_with("/p/kestrolane"));
  // Both flags come from the fixture, which builds its DataDir with true for each.
  EXPECT_EQ(call("get_app_dir").json, R"({"dir":")" + dir_.string() + R"(","writable":true,"fallback":true})");
  EXPECT_EQ(ok("get_launch_files"), Json({"/a.txt", "/b.md"}));
  // Asked a second time on purpose: reading the launch files does not use them up.
  EXPECT_EQ(ok("get_launch_files"), Json({"/a.txt", "/b.md"}));
}

TEST_F(Commands, DataUsageOnAFreshFolder) {
  // Starting the application and asking for usage must leave nothing behind that would itself be
  // counted, so all these figures are zero.
  auto u = ok("data_usage");
  for (const char* k : {"configBytes", "tmpFiles", "tmpBytes", "saveFiles", "saveBytes", "sessionBytes", "totalFiles",
                        "totalBytes", "updateBytes", "sessionFiles"})
    EXPECT_EQ(u[k], 0) << k;
  EXPECT_EQ(u["truncated"], false);
  EXPECT_EQ(u["dataDir"], dir_.string());
  EXPECT_EQ(u["dataDirFallback"], true);
  std::vector<std::string> keys;
  for (auto& [k, v] : u.items()) keys.push_back(k);
  // Adding or removing a member of the reply means changing this count.
  EXPECT_EQ(keys.size(), 16u);
  // Taken from the raw text, because the parsed form sorts its keys and would lose the order sent.
  // The eleven characters are exactly {"exePath": with its colon.
  EXPECT_EQ(call("data_usage").json.substr(0, 11), R"({"exePath":)");
}

TEST_F(Commands, DataUsageCapsTheWalkAt2000Files) {
  const fs::path tmp = dir_ / "kestrolane-tmp-files";
  fs::create_directories(tmp / "session.json");  // a folder of that name is skipped with its content
  write_file(tmp / "session.json" / "inner.txt", "x");
  // There are 500 more files than the walk counts. Each holds two bytes, so whichever 2000 are met
  // first, the sum is 4000.
  for (int i = 0; i < 2500; ++i) std::ofstream(tmp / ("f" + std::to_string(i) + ".bin")) << "ab";
  auto u = ok("data_usage");
  EXPECT_EQ(u["tmpFiles"], 2000);
  EXPECT_EQ(u["tmpBytes"], 4000);
  EXPECT_EQ(u["truncated"], true);

  const fs::path exact = dir_ / "exact";
  fs::create_directories(exact);
  // Exactly 2000 files is the boundary: all are counted and the flag stays false, because nothing
  // was left out.
  for (int i = 0; i < 2000; ++i) std::ofstream(exact / ("f" + std::to_string(i))) << "";
  DirSize d = dir_size(exact);
  EXPECT_EQ(d.files, 2000u);
  EXPECT_FALSE(d.truncated);
}

TEST_F(Commands, DataUsageCountsRecoveryEntriesAndTotals) {
  const fs::path tmp = dir_ / "kestrolane-tmp-files";
  const std::string manifest = R"({"version":1,"entries":[{"path":")" + (tmp / "a.txt").string() +
                               R"(","title":"a","encoding":"utf8","temp":true}]})";
  write_file(tmp / "session.json", manifest);
  write_file(tmp / "a.txt", "1234");
  write_file(tmp / "b.txt", "12");
  // The capital extension keeps this file out of the session count, though it still counts as a
  // temporary file.
  write_file(tmp / "c.TXT", "1");
  write_file(dir_ / "config.json", "{}");
  write_file(dir_ / "update" / "x.bin", "123");
  auto u = ok("data_usage");
  EXPECT_EQ(u["sessionFiles"], 2);  // the registered a.txt and the unregistered b.txt
  // session.json lies in the same folder but is reported under the session bytes, not here.
  EXPECT_EQ(u["tmpFiles"], 3);
  EXPECT_EQ(u["sessionBytes"], manifest.size());
  // Three temporary files, then the config, the manifest and the one update file.
  EXPECT_EQ(u["totalFiles"], 3 + 1 + 1 + 1);
  // In order: "{}" is 2 bytes, the temporary files are 4 + 2 + 1 = 7, then the manifest and the
  // 3-byte update file.
  EXPECT_EQ(u["totalBytes"], 2 + 7 + manifest.size() + 3);
}

TEST_F(Commands, OpenUrlChecksTheSchemeAndTrims) {
  EXPECT_EQ(err("open_url", R"({"url":"ftp://x"})"), Json("只允许打开 http/https 网址"));
  // The scheme is compared with case, so capitals are refused.
  EXPECT_EQ(err("open_url", R"({"url":"HTTPS://x"})"), Json("只允许打开 http/https 网址"));
  EXPECT_EQ(err("open_url", R"({"url":"file:///etc/passwd"})"), Json("只允许打开 http/https 网址"));
  EXPECT_EQ(call("open_url", R"({"url":"  https://example.org/a  "})").json, "null");
  // Only the scheme prefix is required; an address with nothing after it is still handed over.
  EXPECT_EQ(call("open_url", R"({"url":"http://"})").json, "null");
  auto calls = shell_.calls();
  // The three refused addresses never reached the shell, so only the two accepted ones are
  // recorded.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "https://example.org/a");
  EXPECT_EQ(calls[0].kind, "uri");
  // The shell's code appears in the message, while its own text "no browser" does not.
  shell_.fail_with(ShellOpenError{4, "no browser"});
  EXPECT_EQ(err("open_url", R"({"url":"https://x"})"), Json("打开网址失败（代码 4）"));
}

TEST_F(Commands, OpenDirChecksTheFolder) {
  write_file(dir_ / "file.txt", "x");
  EXPECT_EQ(err("open_dir", R"({"path":" \u3000 "})"), Json("目录路径为空"));
  // A regular file gets the same answer as a folder that does not exist.
  EXPECT_EQ(err("open_dir", Json{{"path", (dir_ / "file.txt").string()}}.dump()),
            Json("目录不存在：" + (dir_ / "file.txt").string()));
  EXPECT_EQ(call("open_dir", Json{{"path", " " + dir_.string() + " "}}.dump()).json, "null");
  ASSERT_EQ(shell_.calls().size(), 1u);
  EXPECT_EQ(shell_.calls()[0].target, dir_.string());
  EXPECT_EQ(shell_.calls()[0].kind, "path");
}

TEST_F(Commands, AllowAssetDirRefusesTooWideAndMissingFolders) {
  EXPECT_EQ(err("allow_asset_dir", R"({"path":"/"})"), app_error_json("invalid", "不允许放行根目录或用户主目录：/"));
  // The path leads to the root only once its ".." is resolved; the message repeats it as it was
  // sent.
  EXPECT_EQ(err("allow_asset_dir", R"({"path":"/tmp/../"})"),
            app_error_json("invalid", "不允许放行根目录或用户主目录：/tmp/../"));
  EXPECT_EQ(err("allow_asset_dir", R"({"path":""})"), app_error_json("internal", "目录路径为空"));
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(err("allow_asset_dir", Json{{"path", missing}}.dump()),
            app_error_json("invalid", "预览资源目录不存在或不是目录：" + missing));

  // HOME is pointed at a folder inside the test's own directory, so the result does not depend on
  // the account running the test.
  const fs::path home = dir_ / "home";
  fs::create_directories(home / "docs");
  const char* old_home = std::getenv("HOME");
  // Copied, because the pointer from getenv may stop being valid once setenv changes the variable.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(err("allow_asset_dir", Json{{"path", home.string()}}.dump())["kind"], "invalid");
  // The home folder itself is refused, but a folder below it may be opened.
  EXPECT_EQ(call("allow_asset_dir", Json{{"path", (home / "docs").string()}}.dump()).json, "null");
  // A failed EXPECT does not leave the function, so the old value is still put back; an ASSERT
  // above would skip this.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST_F(Commands, AssetScopeRechecksEveryRequest) {
  const fs::path allowed = dir_ / "allowed";
  const fs::path outside = dir_ / "outside";
  write_file(allowed / "img.png", "png");
  write_file(outside / "secret.txt", "s");
  // The link's own path lies in the allowed folder and only its target is outside, so a check on
  // the path's text would let it through.
  fs::create_symlink(outside / "secret.txt", allowed / "link.txt");
  ok("allow_asset_dir", Json{{"path", allowed.string()}}.dump());
  AssetScope& scope = state_->asset_scope;
  EXPECT_TRUE(scope.permits(allowed / "img.png"));
  // This path begins with the allowed folder as text, yet leads to its neighbour.
  EXPECT_FALSE(scope.permits(allowed / ".." / "outside" / "secret.txt"));
  EXPECT_FALSE(scope.permits(allowed / "link.txt"));
  EXPECT_FALSE(scope.permits(outside / "secret.txt"));
  EXPECT_FALSE(scope.permits(allowed / "missing.png"));
  // Containment goes by whole path components: "/a/bc" begins with the text "/a/b" but is not
  // inside it.
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
}

TEST_F(Commands, AssetFileGrantOpensTheOnePictureAndNothingBesideIt) {
  const fs::path pics = dir_ / "pics";
  write_file(pics / "shown.png", "png");
  write_file(pics / "sibling.png", "png");
  write_file(pics / "notes.txt", "t");
  write_file(pics / "id_rsa", "k");
  // A folder and a link that both carry a picture's extension, so the name alone cannot decide.
  fs::create_directories(pics / "sub.png");
  fs::create_symlink(pics / "id_rsa", pics / "key.png");
  ok("allow_asset_file", Json{{"path", (pics / "shown.png").string()}}.dump());
  struct Refused {
    const char* what;
    fs::path path;
  };
  for (const Refused& r : {Refused{"a text file", pics / "notes.txt"},
                           Refused{"a file without an image name", pics / "id_rsa"},
                           Refused{"a folder named like a picture", pics / "sub.png"},
                           Refused{"a picture name leading to another file", pics / "key.png"},
                           Refused{"a missing picture", pics / "missing.png"},
                           Refused{"the folder", pics}}) {
    // Names the case in the output of a failure, since all rows share the same checks.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(err("allow_asset_file", Json{{"path", r.path.string()}}.dump()),
              app_error_json("invalid", "预览图片不存在或不是图片文件：" + r.path.string()));
  }
  EXPECT_EQ(err("allow_asset_file", R"({"path":""})"), app_error_json("internal", "文件路径为空"));

  const AssetScope& scope = state_->asset_scope;
  EXPECT_TRUE(scope.permits(pics / "shown.png"));
  // Another spelling of the granted file is permitted, so the comparison is not made on the raw
  // text.
  EXPECT_TRUE(scope.permits(pics / "." / "shown.png"));
  // Granting one file does not open its folder, and the refused requests above left no grant
  // behind.
  for (const fs::path& p : {pics / "sibling.png", pics / "notes.txt", pics / "id_rsa", pics / "key.png", pics})
    EXPECT_FALSE(scope.permits(p)) << p;
}

TEST_F(Commands, UnbuiltCommandsSayTheyAreUnavailable) {
  // These names get the "unsupported" answer and not the "not found" text given to names the table
  // does not hold.
  EXPECT_EQ(err("session_read"), app_error_json("unsupported", "程序里没有命令「session_read」"));
  EXPECT_EQ(err("list_windows"), app_error_json("unsupported", "程序里没有命令「list_windows」"));
  // Each in the error form its callers expect: plain text here.
  EXPECT_EQ(err("list_dir", R"({"path":"/"})"), Json("程序里没有命令「list_dir」"));
}

}  // namespace
}  // namespace kl::testing
