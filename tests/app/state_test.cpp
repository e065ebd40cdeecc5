/*
 * Pins down how path keys, the data folder, the task pool, tier limits and the tab store behave,
 * through the functions the app itself calls. The folder tests work on real directories under the
 * system temp folder, with the process id in their names. Two pieces of state are process-wide:
 * XDG_DATA_HOME, put back after its test, and the app's data folder, settled by its first use.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "app/data_dir.hpp"
#include "app/path_key.hpp"
#include "app_fixture.hpp"
#include "base/task_pool.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

TEST(PathKey, LinuxForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", ""},          {"/a//b///c/", "/a/b/c"}, {"/", "/"},        {"//", "/"},
      {" /Home/X ", "/Home/X"}, {"a\\b", "a\\b"},    {"\u3000/tmp/\u3000", "/tmp"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path_key(in), out) << in;
}

TEST(PathKey, WindowsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", ""},
      {"\\\\?\\", ""},
      {"C:\\", "c:\\"},
      {"\\\\?\\unc\\Server\\Share\\", "\\server\\share"},
      {"\\\\Server\\Share", "\\server\\share"},
      {"C:/Dir//Sub\\\\File/", "c:\\dir\\sub\\file"},
      {"\\\\?\\C:\\Ä", "c:\\ä"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path_key_windows(in), out) << in;
}

TEST(DataDirChoice, ProgramFolderWhenWritable) {
  fs::path base = fs::temp_directory_path() / ("kl-dd-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "prog");
  DataDir d = choose_data_dir(base / "prog", base / "fallback");
  EXPECT_EQ(d, (DataDir{base / "prog", true, false}));
  EXPECT_FALSE(fs::exists(base / "fallback"));
  for (auto& e : fs::directory_iterator(base / "prog")) ADD_FAILURE() << "probe left " << e.path();

  // missing-prog was not created, so the fallback is chosen, and both of its missing levels are
  // made.
  DataDir f = choose_data_dir(base / "missing-prog", base / "fallback" / "Kestrolane");
  EXPECT_EQ(f, (DataDir{base / "fallback" / "Kestrolane", true, true}));
  EXPECT_TRUE(fs::is_directory(base / "fallback" / "Kestrolane"));
  fs::remove_all(base);
}

TEST(DataDirChoice, SystemFoldersAreNeverTheDataFolder) {
  struct stat st{};
  if (::stat("/usr/bin", &st) != 0 || st.st_uid != 0) GTEST_SKIP() << "/usr/bin is not owned by root here";
  EXPECT_TRUE(is_system_folder("/usr/bin"));
  EXPECT_FALSE(is_system_folder(fs::temp_directory_path()));
  // Root can write to /usr/bin, so a writability check alone would accept it when the tests run as
  // root.
  DataDir d = choose_data_dir("/usr/bin", fs::temp_directory_path() / ("kl-sys-" + std::to_string(::getpid())));
  EXPECT_TRUE(d.fallback);
  fs::remove_all(d.path);
}

TEST(DataDirChoice, FallbackFollowsXdg) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // setenv may invalidate the pointer from getenv, so the value is copied first; old then serves
  // only to tell unset from set.
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/x/share", 1);
  EXPECT_EQ(fallback_data_dir(), fs::path("/x/share/Kestrolane"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // The XDG rules require an absolute path, so a relative value is ignored.
  EXPECT_NE(fallback_data_dir(), fs::path("relative/Kestrolane"));
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

TEST(DataDirChoice, ResolvedOncePerProcess) {
  DataDir a = app_data_dir();
  // The call above has already settled the folder, so a forced path comes too late and changes
  // nothing.
  EXPECT_FALSE(init_app_data_dir(fs::path("/nonexistent-forced")));
  EXPECT_EQ(app_data_dir(), a);
}

TEST(TaskPoolTest, RunsJobsAndReturnsValues) {
  TaskPool pool(3, "test-pool");
  std::atomic<int> sum{0};
  for (int i = 1; i <= 100; ++i) pool.post([&sum, i] { sum += i; });
  auto f = pool.submit([] { return 42; });
  EXPECT_EQ(f.get(), 42);
  // f.get() proves only its own job done; other threads may still be adding. The sum is 100 * 101
  // / 2 = 5050.
  pool.wait_idle();
  EXPECT_EQ(sum.load(), 5050);
  auto thrown = pool.submit([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
}

TEST(TaskPoolTest, DestructionRunsWhatIsQueued) {
  std::atomic<int> done{0};
  {
    // The pool's scope ends before done is read, so its destructor must finish the queued jobs,
    // not drop them.
    TaskPool pool(1, "drain");
    for (int i = 0; i < 50; ++i) pool.post([&done] { ++done; });
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(TierLimitsTest, ClampedFromTheSettings) {
  struct Case {
    std::uint64_t bytes, lines, want_bytes, want_lines;
  };
  // Bytes are held between 4 MiB and 64 MiB: 0 rises to 4194304, 100 GiB drops to 67108864, and
  // 20000000 passes unchanged.
  const Case cases[] = {
      {0, 100000, 4194304, 100000},
      {100ULL << 30, 2000001, 67108864, 2000000},
      {20000000, 150000, 20000000, 150000},
  };
  NullEventSink sink;
  for (const auto& c : cases) {
    SettingsStore store;
    store.settings.largeFileMaxBytes = c.bytes;
    store.settings.largeFileMaxLines = c.lines;
    AppState state(DataDir{}, std::move(store), {}, AppServices{&sink, nullptr}, PoolSizes{1, 1});
    TierLimits t = current_tier_limits(state);
    EXPECT_EQ(t.normalMaxBytes, c.want_bytes);
    EXPECT_EQ(t.normalMaxLines, c.want_lines);
    EXPECT_EQ(t.largeMaxBytes, 2147483648ULL);
  }
}

TEST(TabStore, Operations) {
  TabMap tabs;
  insert_tab_entry(tabs, "a", TabContent{"one", std::nullopt, TextEncoding::Utf8, 3, SizeTier::Normal});
  insert_tab_entry(tabs, "a", TabContent{"two!", "/p", TextEncoding::Gbk, 4, SizeTier::Normal});
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(get_tab_text(tabs, "a"), "two!");
  // Only the text and its size change ("three" is 5 bytes); the encoding stays Gbk from the second
  // insert.
  replace_tab_text(tabs, "a", "three");
  EXPECT_EQ(get_tab_entry(tabs, "a")->size, 5u);
  EXPECT_EQ(get_tab_entry(tabs, "a")->encoding, TextEncoding::Gbk);
  replace_tab_text(tabs, "missing", "x");
  EXPECT_EQ(tabs.size(), 1u);
  EXPECT_EQ(remove_tab_entry(tabs, "a")->content, "three");
  EXPECT_FALSE(remove_tab_entry(tabs, "a"));
}

}  // namespace
}  // namespace kl::testing
