// The syntax-highlight plug-in commands: ids, manifests, the state file and the migration of
// the two older folder layouts.
#include <gtest/gtest.h>

#include "services/highlight_plugins.hpp"
#include "workspace/workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

// Two suite names share one fixture: googletest names a suite after the macro's first argument,
// and the alias lets Plugins stand there without a second class.
class Commands : public WorkspaceFixture {};
using Plugins = Commands;

TEST_F(Commands, SetPluginEnabled) {
  const fs::path folder = plugin_folder(dir_);
  // The form of the id is checked before the folder, so A is invalid while the well-formed abc is
  // merely not found. Neither refusal may leave a state file behind.
  EXPECT_EQ(err("set_plugin_enabled", R"({"id":"A","enabled":true})"), app_error_json("invalid", "插件 id 不合法"));
  EXPECT_EQ(err("set_plugin_enabled", R"({"id":"abc","enabled":true})"), app_error_json("notfound", "没有装插件「abc」"));
  EXPECT_FALSE(fs::exists(folder / "state.json"));
  write_file(folder / "abc.json", "{}");
  write_file(folder / "zed.json", "{}");
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"zed","enabled":false})").json, "null");
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"abc","enabled":true})").json, "null");
  // zed was stored first, yet abc leads: keys are sorted, and the second call kept what the first
  // had written.
  EXPECT_EQ(read_file(folder / "state.json"), "{\n  \"abc\": true,\n  \"zed\": false\n}");
  EXPECT_EQ(plugin_state_text({}), "{}");
  // Valid JSON that is not an object counts as an empty state, not as an error.
  write_file(folder / "state.json", "[1]");
  EXPECT_TRUE(read_plugin_state(folder).empty());
}

TEST_F(Commands, ReadPluginSource) {
  write_file(dir_ / "p.json", "{\"id\":\"p\"}");
  EXPECT_EQ(ok("read_plugin_source", Json{{"path", (dir_ / "p.json").string()}}.dump()), Json("{\"id\":\"p\"}"));
  // 300000 / 1024 is 292.97, which the message cuts down to 292 KB.
  write_file(dir_ / "big.json", std::string(300000, ' '));
  EXPECT_EQ(err("read_plugin_source", Json{{"path", (dir_ / "big.json").string()}}.dump()),
            app_error_json("invalid", "插件文件太大（292 KB，上限 256 KB）"));
  write_file(dir_ / "bin.json", "\xff\xfe");
  EXPECT_EQ(err("read_plugin_source", Json{{"path", (dir_ / "bin.json").string()}}.dump()),
            app_error_json("invalid", "插件文件不是 UTF-8 文本"));
  EXPECT_EQ(err("read_plugin_source", Json{{"path", dir_.string()}}.dump()), app_error_json("invalid", "选中的不是一个文件"));
  auto missing = err("read_plugin_source", Json{{"path", (dir_ / "none").string()}}.dump());
  EXPECT_EQ(missing["kind"], "notfound");
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("读不到插件文件："));
}

TEST_F(Plugins, Ids) {
  EXPECT_TRUE(is_valid_plugin_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_plugin_id(std::string(65, 'a')));
  EXPECT_TRUE(is_valid_plugin_id("a_b-1"));
  for (const char* bad : {"", "Abc", "a.b", "../x", "a/b", "中"}) EXPECT_FALSE(is_valid_plugin_id(bad)) << bad;
  // Both commands apply the id rule, each with its own text. import_plugin takes the id from
  // inside the manifest, not from the name bad.json. An unchecked ../etc would lead out of the
  // plug-in folder.
  for (const char* bad : {"Upper", "../etc", ".."}) {
    EXPECT_EQ(err("remove_plugin", Json{{"id", bad}}.dump()), app_error_json("invalid", "插件 id 不合法"));
    write_file(dir_ / "bad.json", Json{{"id", bad}}.dump());
    EXPECT_EQ(err("import_plugin", Json{{"path", (dir_ / "bad.json").string()}}.dump()),
              app_error_json("invalid", std::string("id「") + bad + "」不合法：只能用小写字母、数字、横线、下划线"));
  }
  EXPECT_FALSE(fs::exists(dir_ / "etc.json"));
}

TEST_F(Plugins, ListingRecordsAndErrors) {
  const fs::path folder = plugin_folder(dir_);
  // The record takes its id from the file name, still carries the parsed fields, and reports that
  // the manifest says b. Extensions are trimmed, lose their leading dots and turn lower case, so "
  // .TS " gives ts and "..md" gives md; the empty string and the number 3 are dropped.
  write_file(folder / "a.json", R"({"id":"b","version":" 1.0 ","description":"d","extensions":[" .TS ","..md","",3]})");
  write_file(folder / "c.json", "\xEF\xBB\xBF{\"extensions\":[\"Σx\"]}");
  write_file(folder / "big.json", std::string(300000, ' '));
  write_file(folder / "broken.json", "{");
  // Abc breaks the id rule, the next two names do not end in .json, and state.json holds the
  // switches. That leaves four records, sorted by id.
  write_file(folder / "Abc.json", "{}");
  write_file(folder / "notes.txt", "{}");
  write_file(folder / "x.json.bak", "{}");
  write_file(folder / "state.json", R"({"c":false})");
  auto list = ok("list_plugins");
  ASSERT_EQ(list.size(), 4u) << list;
  EXPECT_EQ(list[0], (Json{{"id", "a"}, {"enabled", true}, {"version", "1.0"}, {"description", "d"},
                           {"extensions", {"ts", "md"}}, {"manifest", read_file(folder / "a.json")},
                           {"sizeBytes", fs::file_size(folder / "a.json")},
                           {"error", "清单里的 id（b）跟文件名（a.json）不一致"}}));
  EXPECT_EQ(list[1]["id"], "big");
  EXPECT_EQ(list[1]["error"], "清单太大（292 KB，上限 256 KB）");
  // A manifest over the limit is not sent along, though its size is; the broken one under the
  // limit comes whole beside its error.
  EXPECT_EQ(list[1]["manifest"], "");
  EXPECT_EQ(list[1]["sizeBytes"], 300000);
  EXPECT_EQ(list[2]["id"], "broken");
  EXPECT_TRUE(list[2]["error"].get<std::string>().starts_with("清单不是合法 JSON：")) << list[2];
  EXPECT_EQ(list[2]["manifest"], "{");
  EXPECT_EQ(list[3]["id"], "c");
  EXPECT_EQ(list[3]["enabled"], false);
  EXPECT_EQ(list[3]["error"], nullptr);
  // Lower-casing reaches beyond ASCII. The byte order mark does not hinder parsing, yet stays in
  // the manifest text.
  EXPECT_EQ(list[3]["extensions"], Json({"σx"}));
  EXPECT_TRUE(list[3]["manifest"].get<std::string>().starts_with("\xEF\xBB\xBF"));
  // A value that is not a boolean is ignored, and a plug-in without a usable entry counts as
  // enabled.
  write_file(folder / "state.json", R"({"c":1})");
  EXPECT_EQ(ok("list_plugins")[3]["enabled"], true);
}

TEST_F(Plugins, ImportRemoveAndState) {
  write_file(dir_ / "src" / "p.json", "\xEF\xBB\xBF{\"id\":\" rust \",\"extensions\":[\"rs\"]}");
  const Json info = ok("import_plugin", Json{{"path", (dir_ / "src" / "p.json").string()}}.dump());
  // Spaces around the id are trimmed before it names rust.json, while the file itself is copied
  // byte for byte, byte order mark included.
  EXPECT_EQ(info["id"], "rust");
  EXPECT_EQ(info["error"], nullptr);
  EXPECT_EQ(read_file(plugin_folder(dir_) / "rust.json"), read_file(dir_ / "src" / "p.json"));
  EXPECT_EQ(err("import_plugin", Json{{"path", (dir_ / "src" / "p.json").string()}}.dump()),
            app_error_json("invalid", "插件「rust」已经装过了（要换版本请先卸载）"));
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"rust","enabled":false})").json, "null");
  EXPECT_EQ(call("remove_plugin", R"({"id":"rust"})").json, "null");
  // Removal also erases the entry in the state; otherwise the import below would bring rust back
  // disabled.
  EXPECT_EQ(read_file(plugin_folder(dir_) / "state.json"), "{}");
  EXPECT_EQ(err("remove_plugin", R"({"id":"rust"})"), app_error_json("notfound", "没有装插件「rust」"));
  EXPECT_EQ(ok("import_plugin", Json{{"path", (dir_ / "src" / "p.json").string()}}.dump())["enabled"], true);
  write_file(dir_ / "src" / "noid.json", R"({"version":"1"})");
  EXPECT_EQ(err("import_plugin", Json{{"path", (dir_ / "src" / "noid.json").string()}}.dump()),
            app_error_json("invalid", "清单里没有 id 字段（插件必须有一个唯一 id）"));
  write_file(dir_ / "src" / "bad.json", "{,}");
  EXPECT_TRUE(err("import_plugin", Json{{"path", (dir_ / "src" / "bad.json").string()}}.dump())["message"]
                  .get<std::string>()
                  .starts_with("这不是合法的 JSON："));
  EXPECT_EQ(ok("plugin_dir"), plugin_folder(dir_).string());
}

TEST_F(Plugins, LegacyLayoutsMoveIntoTheFolder) {
  const fs::path folder = plugin_folder(dir_);
  // foo has no counterpart and moves, same equals the installed file and is just deleted, and
  // taken differs from it. Upper is not a valid id, so it stays where it is.
  write_file(dir_ / "plugins" / "foo" / "plugin.json", R"({"id":"foo"})");
  write_file(dir_ / "plugins" / "same" / "plugin.json", R"({"id":"same"})");
  write_file(folder / "same.json", R"({"id":"same"})");
  write_file(dir_ / "plugins" / "taken" / "plugin.json", R"({"id":"taken","v":2})");
  write_file(dir_ / "plugins" / "taken" / "keep.txt", "k");
  write_file(folder / "taken.json", R"({"id":"taken","v":1})");
  write_file(folder / "taken.json.bak", "older backup");
  write_file(dir_ / "plugins" / "Upper" / "plugin.json", "{}");
  write_file(dir_ / "plugin" / "highlight" / "old.json", R"({"id":"old"})");
  // Listing sets off the move, so the old layouts have to be in place before this call.
  auto list = ok("list_plugins");
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"foo", "old", "same", "taken"}));
  EXPECT_EQ(read_file(folder / "foo.json"), R"({"id":"foo"})");
  EXPECT_FALSE(fs::exists(dir_ / "plugins" / "foo"));
  EXPECT_FALSE(fs::exists(dir_ / "plugins" / "same"));
  EXPECT_EQ(read_file(folder / "taken.json"), R"({"id":"taken","v":1})");
  // The installed file wins a conflict and the old layout's manifest becomes a backup; .bak is
  // occupied, so it goes to .bak.1. The stray keep.txt keeps its folder from being removed.
  EXPECT_EQ(read_file(folder / "taken.json.bak.1"), R"({"id":"taken","v":2})");
  EXPECT_TRUE(fs::exists(dir_ / "plugins" / "taken" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "plugins" / "Upper" / "plugin.json"));
  EXPECT_FALSE(fs::exists(dir_ / "plugin"));
}

}  // namespace
}  // namespace kl::testing
