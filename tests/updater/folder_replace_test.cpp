// The program folder's replacement and its undo, on temporary trees, with failures injected
// through the copy and rename seam.
#include "updater/folder_replace.hpp"
#include "base/app_error.hpp"

#include <chrono>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updater/update_harness.hpp"
#include "updater/update_markers.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using testing_update::read_file;
using testing_update::TempDir;
using testing_update::write_file;

// chmod runs after the write, so the file ends up with exactly the requested mode whatever the
// umask is.
void put(const fs::path& p, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  write_file(p, content);
  ::chmod(p.c_str(), mode);
}

// lstat looks at the entry itself, so a link would give its own mode; the mask drops the file-type
// bits and leaves values such as 0755.
mode_t replace_mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A fake clock: rename_with_retry gives up at once instead of after 30 s.
RetryPacing instant_retry(std::function<int(const fs::path&, const fs::path&)> rename = {}) {
  // Both lambdas hold this one time point, so copies of the pacing keep reading and moving the
  // same clock.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  // One sleep moves the clock 31 s plus the requested delay, which is already past the 30 s limit.
  return RetryPacing{[t] { return *t; },
                     [t](std::chrono::milliseconds d) { *t += std::chrono::seconds(31) + d; },
                     std::move(rename)};
}

// The two trees overlap in docs/readme.txt alone: that file is overwritten and needs a backup,
// while docs/new.txt and bin/tool are new and must be deleted by the undo. The old lib folder and
// the executable are not in the tree; other calls handle them.
class Folder : public testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "app";
    tree_ = dir_.path() / "update/1.2.0/tree";
    // Only the path is set here. The folder does not exist yet, and several tests leave its
    // creation to overwrite_tree.
    backup_.dir = dir_.path() / "update/tree-backup";
    put(program_ / "kestrolane", "old program", 0755);
    put(program_ / "docs/readme.txt", "old readme");
    put(program_ / "lib/libold.so", "old lib");
    put(tree_ / "docs/readme.txt", "new readme");
    put(tree_ / "docs/new.txt", "new file");
    put(tree_ / "bin/tool", "new tool", 0755);
  }
  TempDir dir_;
  fs::path program_, tree_;
  TreeBackup backup_;
};

TEST_F(Folder, OverwriteKeepsBackupsAndModesThenRestores) {
  fs::create_directories(backup_.dir);
  ASSERT_TRUE(overwrite_tree(tree_, tree_, program_, backup_));
  EXPECT_EQ(backup_.overwritten, (std::vector<fs::path>{"docs/readme.txt"}));
  // Compared as a set because a directory walk yields files in no specified order.
  EXPECT_EQ(std::set<fs::path>(backup_.created.begin(), backup_.created.end()),
            (std::set<fs::path>{"docs/new.txt", "bin/tool"}));
  EXPECT_EQ(read_file(program_ / "docs/readme.txt"), "new readme");
  EXPECT_EQ(read_file(backup_.dir / "docs/readme.txt"), "old readme");
  EXPECT_EQ(replace_mode_of(program_ / "bin/tool"), 0755u);
  EXPECT_EQ(replace_mode_of(program_ / "docs/new.txt"), 0644u);
  // No temporary file is left beside the destinations.
  for (auto& e : fs::recursive_directory_iterator(program_))
    EXPECT_EQ(e.path().filename().string().find(".kltmp"), std::string::npos) << e.path();

  EXPECT_TRUE(restore_tree_from_backup(backup_, program_).empty());
  EXPECT_EQ(read_file(program_ / "docs/readme.txt"), "old readme");
  EXPECT_FALSE(fs::exists(program_ / "docs/new.txt"));
  EXPECT_FALSE(fs::exists(program_ / "bin/tool"));
  EXPECT_TRUE(fs::is_directory(program_ / "bin"));  // folders made for new files stay
  // The backup folder goes once the undo has had no failures; a later test holds the opposite
  // case.
  EXPECT_FALSE(fs::exists(backup_.dir));
}

// The destination is a link to a file outside the program folder. Writing through it would change
// that file, so the overwrite has to fail and leave both the link and its target as they were.
TEST_F(Folder, ALinkIsNeverFollowed) {
  put(dir_.path() / "outside.txt", "keep me");
  fs::remove(program_ / "docs/readme.txt");
  fs::create_symlink(dir_.path() / "outside.txt", program_ / "docs/readme.txt");
  auto r = overwrite_tree(tree_, tree_, program_, backup_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入新文件失败（docs/readme.txt）：")) << r.error();
  EXPECT_EQ(read_file(dir_.path() / "outside.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(program_ / "docs/readme.txt"));
}

// Once the saved copy is gone, the old readme cannot be put back. The undo has to name that file
// in its result and keep the backup folder.
TEST_F(Folder, MissingBackupIsReportedAndTheBackupFolderKept) {
  ASSERT_TRUE(overwrite_tree(tree_, tree_, program_, backup_));
  fs::remove(backup_.dir / "docs/readme.txt");
  auto texts = restore_tree_from_backup(backup_, program_);
  EXPECT_EQ(texts, (std::vector<std::string>{"旧文件备份丢失（docs/readme.txt）"}));
  EXPECT_TRUE(fs::exists(backup_.dir));
}

TEST_F(Folder, CopyFailureStopsTheOverwrite) {
  FolderOps ops;
  // The hook gets the final destination, so the file name picks out the one copy that fails as if
  // the disk were full; the others run the real copy.
  ops.copy_file = [](const fs::path& from, const fs::path& to) {
    if (to.filename() == "new.txt") return std::make_error_code(std::errc::no_space_on_device);
    return copy_file_replacing(from, to);
  };
  auto r = overwrite_tree(tree_, tree_, program_, backup_, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入新文件失败（docs/new.txt）：" +
                           os_error_words(std::make_error_code(std::errc::no_space_on_device)));
}

// Takes replace_runtime_libs through a package without lib, a swap that works, a copy that fails
// and a copy whose undo fails too. Each step starts from the folders the previous one left, so
// their order matters.
TEST_F(Folder, RuntimeLibsSwapAndItsFailures) {
  const fs::path package = dir_.path() / "update/1.2.0";
  EXPECT_EQ(*replace_runtime_libs(package, program_), LibsOutcome::NotInPackage);
  put(package / "lib/libnew.so", "new lib", 0755);
  put(package / "lib/ffmpeg/ffmpeg", "ff", 0755);
  ASSERT_EQ(*replace_runtime_libs(package, program_), LibsOutcome::Replaced);
  EXPECT_EQ(read_file(program_ / "lib/libnew.so"), "new lib");
  EXPECT_EQ(replace_mode_of(program_ / "lib/ffmpeg/ffmpeg"), 0755u);
  EXPECT_EQ(read_file(program_ / "lib.old/libold.so"), "old lib");

  // A copy failure puts the previous folder back.
  FolderOps failing;
  failing.copy_file = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::io_error);
  };
  auto r = replace_runtime_libs(package, program_, failing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("替换运行库失败：复制 ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("（已恢复旧运行库）")) << r.error();
  // The previous folder is by now the one the successful swap installed, hence "new lib" and not
  // "old lib".
  EXPECT_EQ(read_file(program_ / "lib/libnew.so"), "new lib");

  // ...and says so when even that fails.
  failing.rename = [calls = std::make_shared<int>(0)](const fs::path& a, const fs::path& b) {
    // The first rename, which moves lib aside, really happens; the later one meant to bring it
    // back is refused. The counter is shared so that copies of the function keep one count.
    if ((*calls)++ == 0)
      return ::rename(a.c_str(), b.c_str()) == 0 ? std::error_code()
                                                 : std::error_code(errno, std::generic_category());
    return std::make_error_code(std::errc::permission_denied);
  };
  r = replace_runtime_libs(package, program_, failing);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("；恢复旧运行库也失败：" +
                           os_error_words(std::make_error_code(std::errc::permission_denied)) +
                           "（备份仍在：" + (program_ / "lib.old").string() + "）"),
            std::string::npos)
      << r.error();
}

// Builds by hand the state an update leaves: executable and lib each with an .old backup, and the
// tree overwritten with its record. One rollback_update call then has to undo all three and remove
// what it set aside.
TEST_F(Folder, RollbackRestoresEverything) {
  const fs::path target = program_ / "kestrolane";
  const fs::path old_copy = program_ / "kestrolane.old";
  const fs::path log = dir_.path() / "update/apply.log";
  fs::copy_file(target, old_copy);
  write_file(target, "new program");
  fs::rename(program_ / "lib", program_ / "lib.old");
  put(program_ / "lib/libnew.so", "new lib");
  ASSERT_TRUE(overwrite_tree(tree_, tree_, program_, backup_));

  EXPECT_EQ(rollback_update(target, old_copy, program_, backup_, log, "新版启动失败"),
            "新版启动失败，已回滚到旧版本");
  EXPECT_EQ(read_file(target), "old program");
  EXPECT_EQ(read_file(program_ / "lib/libold.so"), "old lib");
  EXPECT_EQ(read_file(program_ / "docs/readme.txt"), "old readme");
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_FALSE(fs::exists(program_ / "kestrolane.bad"));
  EXPECT_FALSE(fs::exists(program_ / "lib.old"));
  for (auto& e : fs::directory_iterator(program_))
    EXPECT_EQ(e.path().filename().string().find("lib.new-"), std::string::npos);
  EXPECT_NE(read_file(log).find("] 新版启动失败，已回滚到旧版本\n"), std::string::npos);
}

TEST_F(Folder, RollbackFailuresJoinedInOrder) {
  const fs::path target = program_ / "kestrolane";
  const fs::path log = dir_.path() / "update/apply.log";
  // No old copy and nothing else to undo.
  EXPECT_EQ(rollback_update(target, program_ / "kestrolane.old", program_, std::nullopt, log,
                            "新版启动失败"),
            "新版启动失败，回滚失败：没有可回滚的备份。请手动下载并覆盖安装旧版本");

  // Tree, lib and executable each fail: the texts come in that order.
  ASSERT_TRUE(overwrite_tree(tree_, tree_, program_, backup_));
  // Without this saved copy the tree step fails by itself, independently of the renames refused
  // below.
  fs::remove(backup_.dir / "docs/readme.txt");
  fs::rename(program_ / "lib", program_ / "lib.old");
  put(program_ / "lib/libnew.so", "new lib");
  fs::copy_file(target, program_ / "kestrolane.old");
  FolderOps ops;
  // Each rename answers EBUSY, so neither lib nor the executable can be moved. This hook returns
  // an errno value, with 0 for success, unlike FolderOps::rename, which returns an error_code.
  ops.retry = instant_retry([](const fs::path&, const fs::path&) { return EBUSY; });
  std::string busy = os_error_words(EBUSY);
  std::string text = rollback_update(target, program_ / "kestrolane.old", program_, backup_, log,
                                     "替换运行库失败", ops);
  // A failed step does not stop the ones after it: their texts are joined with ； and the advice to
  // reinstall by hand appears once, at the end.
  EXPECT_EQ(text,
            "替换运行库失败，回滚失败：旧文件备份丢失（docs/readme.txt）；"
            "回滚失败：新运行库目录被占用，未做任何改动（程序文件被占用（" +
                busy +
                "））—— 请关闭杀毒软件后重试；"
                "回滚失败：新版本文件被占用，未做任何改动（程序文件被占用（" +
                busy + "））—— 请关闭杀毒软件后重试。请手动下载并覆盖安装旧版本");
  EXPECT_TRUE(fs::exists(backup_.dir));
  EXPECT_TRUE(fs::exists(program_ / "lib.old"));
  EXPECT_TRUE(fs::exists(program_ / "kestrolane.old"));

  // The old copy cannot be moved back: the set-aside new version returns to its place.
  int calls = 0;
  ops.retry = instant_retry([&calls](const fs::path& a, const fs::path& b) {
    // Past the first call, only moving kestrolane.old is refused. Other renames run for real, so
    // the version in place can be set aside and then moved back.
    if (++calls == 1 || a.filename() != "kestrolane.old")
      return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    return EACCES;
  });
  text =
      rollback_update(target, program_ / "kestrolane.old", program_, std::nullopt, log, "r", ops);
  EXPECT_NE(text.find("回滚旧版本失败：程序文件被占用（" + os_error_words(EACCES) +
                      "）（旧版本备份仍在：" + (program_ / "kestrolane.old").string() + "）"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_file(target), "old program");  // the file that was in place stays in place
  EXPECT_FALSE(fs::exists(program_ / "kestrolane.bad"));
}

TEST(Markers, OkAndFailureMarkers) {
  TempDir dir;
  const fs::path upd = dir.path() / "update";
  // The update folder does not exist yet, so the writer has to create it.
  write_ok_marker(upd, "1.0.1");
  auto ok = nlohmann::json::parse(read_file(upd / "ok-1.0.1.json"));
  EXPECT_EQ(read_file(upd / "ok-1.0.1.json").substr(0, 6), R"({"ts":)");
  EXPECT_EQ(ok["version"], "1.0.1");
  // The success name is trimmed and loses its leading v; the failure name keeps the version as
  // given.
  EXPECT_EQ(ok_marker_name(" v1.0.2 "), "ok-1.0.2.json");
  EXPECT_EQ(failure_marker_name("v1.0.2"), "failed-v1.0.2.json");

  EXPECT_EQ(take_update_failure(upd), std::nullopt);
  write_failure_marker(upd, "1.0.2", "新版启动失败或版本与更新包不一致，已回滚到旧版本");
  EXPECT_EQ(read_file(upd / "failed-1.0.2.json").substr(0, 10), R"({"reason":)");
  // An older marker without a version, reported after the newer one.
  write_file(upd / "failed-x.json", R"({"reason":"老的"})");
  fs::last_write_time(upd / "failed-x.json",
                      fs::last_write_time(upd / "failed-1.0.2.json") - std::chrono::hours(1));
  // Each call reports one marker, newest first, and uses it up: the 1.0.2 text, then the one an
  // hour older, then nothing. Without a version the text has the general opening 自动更新失败.
  EXPECT_EQ(*take_update_failure(upd),
            "更新到 v1.0.2 失败：新版启动失败或版本与更新包不一致，已回滚到旧版本");
  EXPECT_EQ(*take_update_failure(upd), "自动更新失败：老的");
  EXPECT_EQ(take_update_failure(upd), std::nullopt);
  // Content that does not parse gives no text, yet the marker is deleted, so later calls do not
  // meet it again.
  write_file(upd / "failed-bad.json", "not json");
  EXPECT_EQ(take_update_failure(upd), std::nullopt);
  EXPECT_FALSE(fs::exists(upd / "failed-bad.json"));
  EXPECT_EQ(take_update_failure(dir.path() / "none"), std::nullopt);
}

}  // namespace
}  // namespace kl
