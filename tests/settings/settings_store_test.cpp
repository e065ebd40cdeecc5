#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "models/settings_store.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kl-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<fs::path> bad_copies() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("config.json.bad-")) out.push_back(e.path());
    return out;
  }
  fs::path dir_;
};

TEST_F(SettingsFolder, NoFileGivesDefaultsAndCreatesNothing) {
  auto loaded = load_config_file_ex(dir_);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_FALSE(loaded.undecodable);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SettingsFolder, ByteOrderMarkAndModeFromAdvanced) {
  write("config.json", "\xEF\xBB\xBF{\"advanced\":true,\"fontSize\":20}");
  auto s = load_config_file(dir_);
  EXPECT_EQ(s.fontSize, 20u);
  EXPECT_EQ(s.mode, "advanced");
  EXPECT_TRUE(s.advanced);
  write("config.json", "{\"advanced\":true,\"mode\":\"daily\"}");
  EXPECT_EQ(load_config_file(dir_).mode, "daily");
}

TEST_F(SettingsFolder, LegacyFileMigrates) {
  write("config.json", R"({"mode":"advanced","configVersion":1,"hiddenToolbarIcons":["bold"],"theme":"dark"})");
  auto s = load_config_file(dir_);
  EXPECT_EQ(s.mode, "custom");
  EXPECT_FALSE(s.advanced);
  EXPECT_EQ(s.configVersion, 2u);
  EXPECT_EQ(s.theme, "dark");
}

TEST_F(SettingsFolder, CorruptFileIsKeptBeforeTheFirstSaveOnly) {
  const std::string corrupt = "{\"theme\":\"dark\",";  // cut short
  write("config.json", corrupt);
  SettingsStore store = load_settings_store(dir_);
  EXPECT_EQ(store.settings, default_settings());
  EXPECT_TRUE(store.keep_undecodable_config);
  EXPECT_EQ(read(dir_ / "config.json"), corrupt);  // loading never writes

  AppSettings next = store.settings;
  next.fontSize = 18;
  ASSERT_TRUE(store.save(next));
  auto copies = bad_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(copies[0]), corrupt);
  EXPECT_EQ(load_config_file(dir_).fontSize, 18u);

  ASSERT_TRUE(store.save(next));
  EXPECT_EQ(bad_copies().size(), 1u);
}

TEST_F(SettingsFolder, SaveNormalisesWritesAndReplaces) {
  SettingsStore store = load_settings_store(dir_);
  AppSettings incoming;
  incoming.fontSize = 100;
  incoming.ttsRate = 10;
  auto saved = store.save(incoming);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->fontSize, 48u);
  EXPECT_EQ(saved->ttsRate, 50u);
  EXPECT_EQ(store.settings, *saved);
  EXPECT_EQ(read(dir_ / "config.json"), settings_to_file_text(*saved));
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "config.json");  // no temporary left
}

TEST_F(SettingsFolder, FailedWriteKeepsStoreAndFile) {
  write("config.json", "{}");
  SettingsStore store = load_settings_store(dir_);
  const AppSettings before = store.settings;
  store.data_dir = dir_ / "config.json" / "sub";  // a path below a file: cannot be created
  AppSettings incoming;
  incoming.fontSize = 20;
  auto saved = store.save(incoming);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppErrorKind::Io);
  EXPECT_TRUE(saved.error().message.starts_with("写入配置文件失败：")) << saved.error().message;
  EXPECT_EQ(store.settings, before);
  EXPECT_EQ(read(dir_ / "config.json"), "{}");
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// A config.json that exists but cannot be read is never written over unseen. (Reading as
// another user is shown through klctl as nobody; here a folder stands in for an unreadable file.)
TEST_F(SettingsFolder, UnreadableConfigIsNeverWrittenOver) {
  fs::create_directories(dir_ / "config.json" / "inside");
  SettingsStore store = load_settings_store(dir_);
  EXPECT_EQ(store.settings, default_settings());
  EXPECT_EQ(store.unreadable_config, EISDIR);
  AppSettings next = store.settings;
  next.fontSize = 18;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto saved = store.save(next);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, AppErrorKind::Io);
    EXPECT_TRUE(saved.error().message.starts_with(
        "写入配置文件失败：现有的 config.json 无法读取，未覆盖它："))
        << saved.error().message;
    EXPECT_EQ(store.settings, default_settings());
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json" / "inside"));
  for (auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "config.json");  // no temporary left
}

TEST_F(SettingsFolder, ConfigReadableAgainIsKeptBeforeTheSave) {
  const std::string theirs = R"({"theme":"dark","fontSize":20})";
  write("config.json", theirs);
  SettingsStore store = load_settings_store(dir_);
  store.settings = default_settings();
  store.unreadable_config = EACCES;  // as if it could not be read at start-up
  AppSettings next = store.settings;
  next.fontSize = 18;
  ASSERT_TRUE(store.save(next));
  auto copies = bad_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(copies[0]), theirs);
  EXPECT_EQ(load_config_file(dir_).fontSize, 18u);

  // Gone in the meantime: nothing to keep, the save goes ahead.
  fs::remove(dir_ / "config.json");
  store.unreadable_config = EACCES;
  ASSERT_TRUE(store.save(next));
  EXPECT_EQ(bad_copies().size(), 1u);
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// A config.json that the JSON reader cannot hold (a number beyond a double, nesting past the
// bound) is an undecodable file like any other: defaults now, its bytes kept before a save.
TEST_F(SettingsFolder, HostileConfigTextsAreUndecodableNotFatal) {
  const std::string texts[] = {R"({"fontSize":1e400})", R"({"theme":"dark","x":)" + std::string(600, '[') +
                                                            std::string(600, ']') + "}"};
  for (const auto& text : texts) {
    write("config.json", text);
    SettingsStore store = load_settings_store(dir_);
    EXPECT_EQ(store.settings, default_settings()) << text.substr(0, 40);
    EXPECT_TRUE(store.keep_undecodable_config) << text.substr(0, 40);
  }
}

// Saves killed in the middle leave config.json's temporaries behind; whoever loads the
// settings next (the program, klctl) clears those of earlier runs. One still being written
// (its writer holds the lock) and files of other names stay.
TEST_F(SettingsFolder, LoadingClearsTemporariesOfKilledSaves) {
  write("config.json", R"({"theme":"dark"})");
  const std::vector<std::string> stale = {".config.json." + std::string(32, 'a') + ".smtmp",
                                          ".config.json." + std::string(32, 'c') + ".smtmp"};
  const std::string busy = ".config.json." + std::string(32, 'b') + ".smtmp";
  const std::vector<std::string> kept = {busy, ".config.json.other.smtmp",
                                         ".notes.json." + std::string(32, 'a') + ".smtmp"};
  for (const auto& names : {stale, kept}) {
    for (const auto& name : names) {
      write(name, "{\"theme\":");
      fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  const int fd = ::open((dir_ / busy).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SettingsStore store = load_settings_store(dir_);
  ::close(fd);
  EXPECT_EQ(store.settings.theme, "dark");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir_))
    if (e.path().filename() != "config.json") left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

}  // namespace
}  // namespace kl
