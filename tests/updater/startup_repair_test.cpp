/*
 * Runs startup repair and update-folder cleanup against real files in temporary folders. Most of
 * the work follows one path: an Install is built, executables, backups or leftovers are planted
 * and given an age, repair_program_files or clean_update_folder is called, and the remaining
 * entries and apply.log are examined. Ages have to be set last, since writing to a file or adding
 * to a folder renews its time. Where a rename is made to fail, FakeClock is passed in, so that the
 * thirty seconds of retries take no real time.
 */
#include "updater/startup_repair.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RepairTempDir {
 public:
  RepairTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kl-upd-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~RepairTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The stream is closed at the end of the statement, so a set_age after it is not undone by a late
// write. Parent folders must exist already.
void touch(const fs::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, so Install::log() can be called when there is no log.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the entry's own last-write time (links are not followed) to `age` before now.
void set_age(const fs::path& p, std::chrono::duration<double> age) {
  // Fractions such as 3600.5 s survive, and a negative age gives a time in the future.
  auto t =
      std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::nanoseconds>(age);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

constexpr auto kDay = 86400s;

// A program folder and a data folder with its update folder.
struct Install {
  RepairTempDir tmp;
  fs::path prog, data, exe;
  Install() {
    prog = tmp.path() / "prog";
    data = tmp.path() / "data";
    exe = prog / "kestrolane";
    fs::create_directories(prog);
    // The log writer does not create this folder, so without it no log line could be checked.
    fs::create_directories(data / "update");
  }
  std::string log() const { return slurp(data / "update" / "apply.log"); }
};

// A clock that moves only when slept on, so waiting 30 seconds costs nothing.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
  RetryPacing pacing() {
    // The lambdas point at this object, so it has to outlive the pacing. The empty third member
    // leaves the real rename in use.
    return RetryPacing{[this] { return t; },
                       [this](std::chrono::milliseconds d) {
                         t += d;
                         ++sleeps;
                       },
                       {}};
  }
};

TEST(RepairHelpers, BackupNames) {
  EXPECT_EQ(old_exe_path("/opt/kl/kestrolane"), fs::path("/opt/kl/kestrolane.old"));
  EXPECT_EQ(new_exe_path("/opt/kl/kestrolane"), fs::path("/opt/kl/kestrolane.new"));
  // A name that is not valid UTF-8 falls back to kestrolane, as does the empty name after a
  // trailing slash in the next line.
  EXPECT_EQ(old_exe_path("/opt/kl/\xff\xfe"), fs::path("/opt/kl/kestrolane.old"));
  EXPECT_EQ(new_exe_path("/opt/kl/"), fs::path("/opt/kl/kestrolane.new"));
  EXPECT_EQ(lib_old_path("/opt/kl"), fs::path("/opt/kl/lib.old"));
  EXPECT_EQ(*update_dir("/d"), fs::path("/d/update"));
  EXPECT_EQ(update_dir("").error(), "无法确定数据目录");
}

TEST(RepairHelpers, RenameSucceedsAtOnceOrGivesUpAfterThirtySeconds) {
  RepairTempDir t;
  touch(t.path() / "a");
  FakeClock clock;
  ASSERT_TRUE(rename_with_retry(t.path() / "a", t.path() / "b", clock.pacing()));
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_TRUE(fs::exists(t.path() / "b"));

  auto r = rename_with_retry(t.path() / "missing", t.path() / "c", clock.pacing());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "程序文件被占用（找不到文件或目录）");
  // 30 s in 300 sleeps is 100 ms each. A missing source is retried too and not given up at once.
  EXPECT_EQ(clock.sleeps, 300);
}

TEST(RepairHelpers, LogStampAndLine) {
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; the zone is put back below for
  // the other tests in this process.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2025-03-05 09:07:03 UTC
  EXPECT_EQ(apply_log_stamp(std::chrono::system_clock::time_point(1741165623s)), "20250305_090703");
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  RepairTempDir t;
  append_apply_log(t.path() / "apply.log", "one");
  append_apply_log(t.path() / "apply.log", "two");
  EXPECT_TRUE(std::regex_match(slurp(t.path() / "apply.log"),
                               std::regex(R"(\[\d{8}_\d{6}\] one\n\[\d{8}_\d{6}\] two\n)")));
  append_apply_log(t.path() / "nofolder" / "apply.log", "lost");
  EXPECT_FALSE(fs::exists(t.path() / "nofolder"));
}

TEST(RepairHelpers, Age) {
  auto now = std::chrono::system_clock::now();
  // The age counts in whole seconds: 3600.5 becomes 3600, which is not more than 3600, while 3601
  // is. A time in the future is not old.
  EXPECT_FALSE(older_than(now, now - 3600500ms, 3600s));
  EXPECT_TRUE(older_than(now, now - 3601s, 3600s));
  EXPECT_FALSE(older_than(now, now + 10 * kDay, 3600s));
}

TEST(StartupRepair, MissingExecutableIsRestoredFromItsBackupAndLogged) {
  Install in;
  touch(in.prog / "kestrolane.old", "program");
  set_age(in.prog / "kestrolane.old", 2 * kDay);  // old, yet it is the only copy
  repair_program_files(in.exe, in.data);
  EXPECT_EQ(slurp(in.exe), "program");
  EXPECT_FALSE(fs::exists(in.prog / "kestrolane.old"));
  std::string expected =
      "启动恢复：程序本体缺失，已从备份恢复：" + (in.prog / "kestrolane.old").string();
  EXPECT_TRUE(std::regex_match(in.log(), std::regex(R"(\[\d{8}_\d{6}\] )" + expected + "\n")))
      << in.log();
}

TEST(StartupRepair, FailedRestoreIsLoggedAndTheBackupKept) {
  Install in;
  fs::create_directories(in.exe);  // something that no rename of a file can replace
  touch(in.prog / "kestrolane.old", "program");
  set_age(in.prog / "kestrolane.old", 2 * kDay);
  FakeClock clock;
  repair_program_files(in.exe, in.data, clock.pacing());
  // Two days is well past the limit for stale backups, but the executable is still missing, so the
  // backup is not deleted.
  EXPECT_EQ(slurp(in.prog / "kestrolane.old"), "program");
  EXPECT_NE(
      in.log().find(
          "启动恢复：程序本体缺失且备份恢复失败：程序文件被占用（这是一个目录）（备份仍在：" +
          (in.prog / "kestrolane.old").string() + "）\n"),
      std::string::npos)
      << in.log();
}

TEST(StartupRepair, StagedReplacementAndStaleBackupsAreDeleted) {
  // The limit for the backup is one hour in whole seconds, so 3600.5 s is kept and 3601 s goes; a
  // backup dated a day ahead stays. kestrolane.new is deleted even at one second old.
  struct Case {
    std::chrono::duration<double> old_age;
    bool old_kept;
  } cases[] = {{3600.5s, true}, {3601s, false}, {-kDay, true}, {10s, true}};
  for (const auto& c : cases) {
    Install in;
    touch(in.exe, "program");
    touch(in.prog / "kestrolane.new");
    set_age(in.prog / "kestrolane.new", 1s);
    touch(in.prog / "kestrolane.old");
    set_age(in.prog / "kestrolane.old", c.old_age);
    repair_program_files(in.exe, in.data);
    EXPECT_FALSE(fs::exists(in.prog / "kestrolane.new"));
    EXPECT_EQ(fs::exists(in.prog / "kestrolane.old"), c.old_kept) << c.old_age.count();
    EXPECT_EQ(slurp(in.exe), "program");
    EXPECT_FALSE(fs::exists(in.data / "update" / "apply.log"));  // deletions are not logged
  }
}

TEST(StartupRepair, LibraryFolderIsRestoredAndItsStaleBackupRemoved) {
  Install in;
  touch(in.exe);
  fs::create_directories(in.prog / "lib.old" / "sub");
  touch(in.prog / "lib.old" / "sub" / "libpdfium.so");
  repair_program_files(in.exe, in.data);
  EXPECT_TRUE(fs::exists(in.prog / "lib" / "sub" / "libpdfium.so"));
  EXPECT_NE(
      in.log().find("启动恢复：运行库缺失，已从备份恢复：" + (in.prog / "lib.old").string() + "\n"),
      std::string::npos);

  // lib exists from here on, so lib.old is no longer needed for a restore and goes by its age. The
  // first round keeps it at 600 s, and the second finds the same folder and ages it to 7200 s.
  for (auto [age, kept] : {std::pair{600s, true}, std::pair{7200s, false}}) {
    fs::create_directories(in.prog / "lib.old" / "x");
    set_age(in.prog / "lib.old", age);
    repair_program_files(in.exe, in.data);
    EXPECT_EQ(fs::exists(in.prog / "lib.old"), kept) << age.count();
  }
}

// A file named lib means that the name is taken, so nothing is restored. It is not a library
// folder either, so the backup is kept although it is two days old.
TEST(StartupRepair, LibAsAFileBlocksRestoreAndDeletion) {
  Install in;
  touch(in.exe);
  touch(in.prog / "lib");
  fs::create_directories(in.prog / "lib.old");
  set_age(in.prog / "lib.old", 2 * kDay);
  repair_program_files(in.exe, in.data);
  EXPECT_TRUE(fs::is_regular_file(in.prog / "lib"));
  EXPECT_TRUE(fs::is_directory(in.prog / "lib.old"));
}

// The repair must not depend on the log: the executable comes back although the line has nowhere
// to go.
TEST(StartupRepair, WithoutUpdateFolderTheLineIsLostAndNothingIsCreated) {
  Install in;
  fs::remove_all(in.data / "update");
  touch(in.prog / "kestrolane.old", "program");
  repair_program_files(in.exe, in.data);
  EXPECT_EQ(slurp(in.exe), "program");
  EXPECT_FALSE(fs::exists(in.data / "update"));
}

// Without the executable's path there is no folder to work in; even kestrolane.new, otherwise
// deleted at one second old, stays.
TEST(StartupRepair, UnknownExecutableRepairsNothing) {
  Install in;
  touch(in.prog / "kestrolane.old");
  touch(in.prog / "kestrolane.new");
  repair_program_files(std::nullopt, in.data);
  EXPECT_TRUE(fs::exists(in.prog / "kestrolane.old"));
  EXPECT_TRUE(fs::exists(in.prog / "kestrolane.new"));
}

TEST(StartupRepair, CurrentExecutableIsThisTest) {
  auto p = current_exe_path();
  ASSERT_TRUE(p);
  // This is the name of the test binary, so renaming the build target means changing this line
  // too.
  EXPECT_EQ(p->filename(), "kl_updater_tests");
}

TEST(UpdateCleanup, LeftoverNames) {
  // The prefix alone is enough for apply- and the probe files; failed- and helper- need their
  // suffix as well, and a bare .part counts. apply.log stays out because a dot follows the word,
  // not a dash.
  struct Case {
    const char* name;
    bool leftover;
  } cases[] = {
      {"apply-123-456", true},
      {"apply-1.exe", true},
      {"apply.log", false},
      {"ok-1.json", true},
      {"ok-1.part", true},
      {"ok-.json", true},
      {"ok.json", false},
      {"failed-9.json", true},
      {"failed-9.txt", false},
      {"helper-5.ready", true},
      {"helper-5", false},
      {".part", true},
      {".kestrolane_update_probe_ab", true},
      {"update.zip", false},
      {"auto-check.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_update_leftover(c.name), c.leftover) << c.name;
}

TEST(UpdateCleanup, StaleEntriesGoNewerOnesStay) {
  Install in;
  fs::path u = in.data / "update";
  // Folders go after a limit between 29 and 31 days, leftover files after one between 6 and 8
  // days. Files that are not leftovers stay even at 365 days, so update.zip and the log survive.
  struct Entry {
    const char* name;
    bool folder;
    std::chrono::seconds age;
    bool kept;
  } entries[] = {
      {"tree", true, 31 * kDay, false},
      {"1.2.3", true, 29 * kDay, true},
      {"update.zip", false, 365 * kDay, true},
      {"apply.log", false, 365 * kDay, true},
      {"apply-42-1700000000000", false, 8 * kDay, false},
      {"apply-43-1700000000000", false, 6 * kDay, true},
      {".part", false, 8 * kDay, false},
      {"ok-7.part", false, 8 * kDay, false},
      {"ok-7.json", false, 8 * kDay, false},
      {"failed-7.json", false, 6 * kDay, true},
      {"helper-7.ready", false, 8 * kDay, false},
      {".kestrolane_update_probe_1", false, 8 * kDay, false},
  };
  for (const auto& e : entries) {
    if (e.folder) {
      fs::create_directories(u / e.name / "inner");
      touch(u / e.name / "inner" / "f");
    } else {
      touch(u / e.name);
    }
    set_age(u / e.name, e.age);
  }
  // A link to an old folder is not a folder of the update folder; its name is no leftover.
  fs::create_directories(in.tmp.path() / "elsewhere");
  touch(in.tmp.path() / "elsewhere" / "keep");
  fs::create_directory_symlink(in.tmp.path() / "elsewhere", u / "linked");
  // The age is the link's own and well beyond the folder limit, so it is not its age that keeps
  // it.
  set_age(u / "linked", 60 * kDay);

  clean_update_folder(in.data);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(u / e.name), e.kept) << e.name;
  EXPECT_TRUE(fs::is_symlink(u / "linked"));
  EXPECT_TRUE(fs::exists(in.tmp.path() / "elsewhere" / "keep"));
}

TEST(UpdateCleanup, MissingFolderIsNoError) {
  Install in;
  fs::remove_all(in.data / "update");
  clean_update_folder(in.data);
  // An empty data path has no update folder and must be passed over without an exception.
  clean_update_folder("");
  EXPECT_FALSE(fs::exists(in.data / "update"));
}

}  // namespace
}  // namespace kl
