// A whole update with the stand-in program: 1.0.0 checks, downloads and applies 1.0.1 from
// the loopback endpoint; the helper replaces the program (and lib, or the whole tree),
// starts 1.0.1 and sees it confirm itself. Then 1.0.2, which never confirms itself, is
// rolled back. Also the helper's and the apply step's refusals.
#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "updater/update_harness.hpp"
#include "updater/update_markers.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_update::read_file;
using testing_update::UpdateServer;

const fs::path kStubs = KL_UPDATE_STUBS_DIR;
fs::path stub(const std::string& v) {
  return kStubs / ("kl_update_stub_" + v);
}

// A portable install outside the temporary folder (an update from there is refused).
class Portable {
 public:
  Portable() {
    const fs::path base = base_folder();
    fs::create_directories(base);
    // mkdtemp replaces the X characters in place, so it needs a writable string; the unique name
    // keeps tests run at the same time apart.
    std::string tmpl = (base / "apply-e2e-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  // The build tree, unless it lies in a temporary folder itself (a checkout under /tmp):
  // then /var/tmp, which the refusal does not cover.
  static fs::path base_folder() {
    // The slash added at the end makes the prefix test compare whole folder names: /tmp/ does not
    // match /tmpfiles.
    const std::string build = fs::weakly_canonical(fs::path(KL_BINARY_DIR)).string() + "/";
    std::vector<std::string> temps{"/tmp/"};
    // Only an absolute TMPDIR is taken, resolved through links like the build path so that the two
    // can be compared.
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/')
      temps.push_back(fs::weakly_canonical(t).string() + "/");
    for (const auto& t : temps)
      if (build.starts_with(t)) return "/var/tmp";
    return fs::path(KL_BINARY_DIR) / "tests";
  }
  ~Portable() {
    // Every stand-in started in this folder ends with it.
    std::ifstream log(dir_ / "update/stub.log");
    // A log line holds a word, a version and a process id; reading stops at the first line that
    // does not fit.
    std::string word, version;
    pid_t pid;
    while (log >> word >> version >> pid) ::kill(pid, SIGKILL);
    // The processes are killed first so that they stop writing here. The error code overload keeps
    // the destructor from throwing when something cannot be removed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path update() const { return dir_ / "update"; }

 private:
  fs::path dir_;
};

void install(const Portable& p, const std::string& version) {
  fs::copy_file(stub(version), p.dir() / "kestrolane", fs::copy_options::overwrite_existing);
  fs::permissions(p.dir() / "kestrolane", fs::perms(0755));
}

// Runs a program to its end (at most 60 s) and returns its exit status, -1 on time-out.
int run(const std::vector<std::string>& argv, bool fast = true) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child only, so the tests' own environment stays as it was; the program started
    // here inherits it, and so does what that program starts unless it changes its environment.
    if (fast) ::setenv("KL_TEST_FAST_UPDATE", "1", 1);
    // The output of the program and of what it leaves running goes nowhere, so it cannot mix with
    // the test log.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv wants an array ended by a null pointer. The entries point into argv, which lives until
    // the call. If it fails, _exit leaves with 127 without running the test process's exit
    // handlers in the copy.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  // 600 looks, 100 ms apart, make the 60 seconds; on time-out the child is killed and then reaped,
  // so it does not stay as a zombie.
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    // A program ended by a signal has no exit status and is reported as 128.
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The helper, an orphan once the program that started it has ended, is reaped here: this
// process is the subreaper of everything it starts.
struct Subreaper {
  // This covers processes whose parent dies: they become children of the test process, and waitpid
  // can then see them. Without it they would go to another reaper and the helper's status would be
  // lost.
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

// Waits for the helper's last log line and returns the helper's exit status.
int helper_status(const Portable& p, const std::string& last_line) {
  // Up to 60 seconds for the line, then up to 10 for the process to end. The line comes first
  // because the helper is still running when it writes it.
  for (int i = 0; i < 600; ++i) {
    if (read_file(p.update() / "apply.log").find(last_line) != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    // Asks for any child, since the helper's process id is not known here. The program that
    // started it has already been reaped by run, so its status cannot be mistaken for the
    // helper's.
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r > 0) {
      // The helper is the child whose status is not that of a stand-in killed later.
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      continue;
    }
    std::this_thread::sleep_for(100ms);
  }
  // No child exited in time. The value differs from every real exit status, which is 0 to 255.
  return -1;
}

class ApplyE2E : public testing::Test {
 protected:
  // The function's static object sets the flag once, before the first test of the suite starts a
  // process.
  static void SetUpTestSuite() { static Subreaper reaper; }
  // A package next to the install, removed after the test.
  std::string make_package(const Portable& p, const std::string& kind, const json& entries) {
    // Built from the unique folder name and the kind, so packages of different tests do not
    // collide, and it lies outside the folder that the update changes.
    fs::path pkg = p.dir().parent_path() / (p.dir().filename().string() + "-" + kind + ".zip");
    // Noted before the zip is made, so that a failed attempt is cleaned up as well.
    packages_.push_back(pkg);
    EXPECT_TRUE(testing_update::make_zip(pkg, {{"entries", entries}}));
    return pkg.string();
  }
  void TearDown() override {
    for (auto& p : packages_) fs::remove(p);
  }
  std::vector<fs::path> packages_;
};

// Hash and size are taken from the finished zip, so the package must exist before this is called.
// The form is zip for program and lib, or tree for a whole folder.
json manifest_for(const std::string& pkg, const std::string& url, const std::string& version,
                  const std::string& form) {
  return {{"version", version},
          {"url", url},
          {"sha256", testing_update::sha256_hex(pkg)},
          {"size", fs::file_size(pkg)},
          {"package", form}};
}

TEST_F(ApplyE2E, ZipThenTreeThenRollback) {
  Portable p;
  install(p, "1.0.0");
  fs::create_directories(p.dir() / "lib");
  // A library the new package does not hold, to show later whether lib is replaced or merely added
  // to.
  testing_update::write_file(p.dir() / "lib/libold.so", "old");
  std::string pkg = make_package(
      p, "zip",
      {{{"name", "kestrolane"}, {"data", "file:" + stub("1.0.1").string()}, {"mode", 0755}},
       {{"name", "lib/libnew.so"}, {"data", "text:new"}}});
  // The package server comes first because the manifest served by the endpoint must hold its
  // address.
  UpdateServer pkg_server(json{{"/pkg.zip", {{{"file", pkg}}}}});
  ASSERT_TRUE(pkg_server.running());
  UpdateServer endpoint(
      json{{"/p/kestrolane/version", {{{"body", "1.0.1"}}}},
           {"/p/kestrolane/update.json",
            {{{"body", manifest_for(pkg, pkg_server.url("/pkg.zip"), "1.0.1", "zip").dump()}}}}});
  ASSERT_TRUE(endpoint.running());
  const std::string ca = UpdateServer::ca_file().string();

  // 1.0.0 updates itself to 1.0.1 with its lib folder.
  EXPECT_EQ(run({(p.dir() / "kestrolane").string(), "--self-update", endpoint.origin(), ca}), 0)
      << read_file(p.update() / "stub-error.txt");
  EXPECT_EQ(helper_status(p, "更新成功"), 0);
  std::string log = read_file(p.update() / "apply.log");
  for (const char* line :
       {"start pid=", "程序文件已替换", "运行库已替换", "启动新版本", "更新成功"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(read_file(p.dir() / "kestrolane"), read_file(stub("1.0.1")));
  EXPECT_TRUE(fs::exists(p.dir() / "lib/libnew.so"));
  // The old library is gone, so lib was swapped as a whole and not merged.
  EXPECT_FALSE(fs::exists(p.dir() / "lib/libold.so"));
  // Once the new version has confirmed itself, the .old copies kept for a rollback and the
  // confirmation marker are removed.
  EXPECT_FALSE(fs::exists(p.dir() / "kestrolane.old"));
  EXPECT_FALSE(fs::exists(p.dir() / "lib.old"));
  EXPECT_FALSE(fs::exists(p.update() / "ok-1.0.1.json"));
  EXPECT_NE(read_file(p.update() / "stub.log").find("running 1.0.1"), std::string::npos);

  // 1.0.1 (the copy now in place) tries 1.0.2, which never confirms itself: rolled back.
  std::string pkg2 = make_package(
      p, "1.0.2",
      {{{"name", "kestrolane"}, {"data", "file:" + stub("1.0.2").string()}, {"mode", 0755}}});
  UpdateServer pkg_server2(json{{"/pkg.zip", {{{"file", pkg2}}}}});
  UpdateServer endpoint2(
      json{{"/p/kestrolane/version", {{{"body", "1.0.2"}}}},
           {"/p/kestrolane/update.json",
            {{{"body", manifest_for(pkg2, pkg_server2.url("/pkg.zip"), "1.0.2", "zip").dump()}}}}});
  ASSERT_TRUE(endpoint2.running());
  EXPECT_EQ(run({(p.dir() / "kestrolane").string(), "--self-update", endpoint2.origin(), ca}), 0)
      << read_file(p.update() / "stub-error.txt");
  // The helper ends with 1 after a rollback and with 0 after a completed update.
  EXPECT_EQ(helper_status(p, "已回滚到旧版本"), 1);
  log = read_file(p.update() / "apply.log");
  EXPECT_NE(log.find("新版未在超时内上报首帧（或实际版本与清单不一致），回滚"), std::string::npos)
      << log;
  EXPECT_EQ(read_file(p.dir() / "kestrolane"), read_file(stub("1.0.1")));
  // The restored program is started after the log line that helper_status waits for, or close to
  // it, so its own entry gets up to 5 more seconds. The last positions are compared because 1.0.1
  // is already in the log from the first update; while 1.0.2 is absent its position is npos and
  // the wait goes on.
  for (int i = 0; i < 50 && read_file(p.update() / "stub.log").rfind("running 1.0.1") <
                                read_file(p.update() / "stub.log").rfind("running 1.0.2");
       ++i)
    std::this_thread::sleep_for(100ms);
  std::string stubs = read_file(p.update() / "stub.log");
  EXPECT_GT(stubs.rfind("running 1.0.1"), stubs.rfind("running 1.0.2")) << stubs;
  // The message is handed out once: taking it clears it, and the second call finds nothing.
  EXPECT_EQ(*take_update_failure(p.update()),
            "更新到 v1.0.2 失败：新版启动失败或版本与更新包不一致，已回滚到旧版本");
  EXPECT_EQ(take_update_failure(p.update()), std::nullopt);
}

TEST_F(ApplyE2E, TreePackage) {
  Portable p;
  install(p, "1.0.0");
  // An existing file that the package also holds, so that the overwritten count has something to
  // count.
  testing_update::write_file(p.dir() / "readme.txt", "old");
  // All entries lie under one top folder, App, which is dropped on the way: App/readme.txt lands
  // as readme.txt in the install.
  std::string pkg = make_package(
      p, "tree",
      {{{"name", "App/kestrolane"}, {"data", "file:" + stub("1.0.1").string()}, {"mode", 0755}},
       {{"name", "App/readme.txt"}, {"data", "text:new"}},
       {{"name", "App/docs/new.txt"}, {"data", "text:n"}}});
  UpdateServer pkg_server(json{{"/pkg.zip", {{{"file", pkg}}}}});
  UpdateServer endpoint(
      json{{"/p/kestrolane/version", {{{"body", "1.0.1"}}}},
           {"/p/kestrolane/update.json",
            {{{"body", manifest_for(pkg, pkg_server.url("/pkg.zip"), "1.0.1", "tree").dump()}}}}});
  ASSERT_TRUE(endpoint.running());
  EXPECT_EQ(run({(p.dir() / "kestrolane").string(), "--self-update", endpoint.origin(),
                 UpdateServer::ca_file().string()}),
            0)
      << read_file(p.update() / "stub-error.txt");
  EXPECT_EQ(helper_status(p, "更新成功"), 0);
  std::string log = read_file(p.update() / "apply.log");
  // One file overwritten is readme.txt and one created is docs/new.txt. The program itself is not
  // in these counts.
  EXPECT_NE(log.find("完整目录已覆盖（覆盖 1 个、新建 1 个）"), std::string::npos) << log;
  EXPECT_NE(log.find("本次更新包不含 lib/，跳过运行库"), std::string::npos) << log;
  EXPECT_EQ(read_file(p.dir() / "readme.txt"), "new");
  EXPECT_EQ(read_file(p.dir() / "docs/new.txt"), "n");
  EXPECT_EQ(read_file(p.dir() / "kestrolane"), read_file(stub("1.0.1")));
  // The copies kept for undoing the overwrite are deleted after success.
  EXPECT_FALSE(fs::exists(p.update() / "tree-backup"));
}

// Starts the helper by hand with arguments that break one of its rules. Every refusal must exit
// with 2 and leave the program alone.
TEST_F(ApplyE2E, HelperRefusals) {
  Portable p;
  install(p, "1.0.0");
  fs::create_directories(p.update() / "1.0.1");
  fs::copy_file(stub("1.0.1"), p.update() / "1.0.1/kestrolane");
  // The helper is a copy of the program in the update folder under a name of this form; the copies
  // further down change the name or the folder.
  const fs::path helper = p.update() / "apply-1-2";
  fs::copy_file(stub("1.0.0"), helper);
  const std::string target = (p.dir() / "kestrolane").string();
  const std::string source = (p.update() / "1.0.1/kestrolane").string();
  auto args = [&](const fs::path& exe, const std::string& pid, const std::string& dir,
                  const std::string& src) {
    std::vector<std::string> a{exe.string(),    "--apply-update", "--pid",    pid,
                               "--target",      target,           "--source", src,
                               "--new-version", "1.0.1"};
    // An empty folder leaves the option out altogether, which is not the same as passing an empty
    // value.
    if (!dir.empty()) {
      a.push_back("--update-dir");
      a.push_back(dir);
    }
    return a;
  };
  const std::string upd = p.update().string();
  // Without an update folder, or with a negative process id, the helper stops before it opens a
  // log, so the exit status is the only sign.
  EXPECT_EQ(run(args(helper, "999999", "", source)), 2);
  EXPECT_FALSE(fs::exists(p.update() / "apply.log"));
  EXPECT_EQ(run(args(helper, "-5", upd, source)), 2);
  EXPECT_FALSE(fs::exists(p.update() / "apply.log"));

  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  fs::copy_file(stub("1.0.0"), p.dir() / "helper-copy");
  // A second folder with a correctly named helper and a new version, so that only its place is
  // wrong.
  fs::create_directories(p.dir() / "elsewhere");
  fs::copy_file(stub("1.0.0"), p.dir() / "elsewhere/apply-1-3");
  fs::copy_file(stub("1.0.1"), p.dir() / "elsewhere/kestrolane");
  // The process id 0 gets as far as the log, unlike -5 above. In the last case the helper and its
  // folder are right and only the source lies outside.
  const std::vector<Case> cases = {
      {args(helper, "0", upd, source), "参数校验失败：pid 无效"},
      {args(p.dir() / "helper-copy", "999999", upd, source),
       "参数校验失败：助手不是由主进程按约定命名启动的"},
      {args(p.dir() / "elsewhere/apply-1-3", "999999", upd, source),
       "参数校验失败：--update-dir 与助手实际所在目录不一致"},
      {args(helper, "999999", upd, (p.dir() / "elsewhere/kestrolane").string()),
       "参数校验失败：新版本文件不在更新目录内"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts without a log, so a line found below cannot come from the case before.
    fs::remove(p.update() / "apply.log");
    EXPECT_EQ(run(c.argv), 2);
    EXPECT_NE(read_file(p.update() / "apply.log").find(c.line), std::string::npos)
        << read_file(p.update() / "apply.log");
    EXPECT_EQ(read_file(p.dir() / "kestrolane"), read_file(stub("1.0.0")));
  }
}

// Output of a command line (standard output only).
std::string output_of(const std::string& cmd) {
  std::string out;
  // The command goes through a shell, so the quotes and redirections put in by the caller take
  // effect.
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  ::pclose(f);
  return out;
}

// The name test needs the hyphen: apply.log may be there, a helper copy such as apply-1-2 may not.
// A folder that cannot be read counts as having none, since the error code leaves nothing to loop
// over.
bool no_helper_copy(const fs::path& update) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(update, ec))
    if (e.path().filename().string().starts_with("apply-")) return false;
  return true;
}

TEST_F(ApplyE2E, ApplyRefusals) {
  // Ends at the opening bracket because the text after it is not compared.
  const std::string not_writable = "程序目录不可写，无法自动更新（";
  const std::string temp_or_zip = "当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新";
  struct Case {
    std::string title;
    fs::path folder;     // where the stand-in is installed
    std::string prefix;  // the refusal begins with it
    bool as_nobody = false;
    bool delete_package = false;
  };
  Portable p;
  testing_update::TempDir tmp;
  std::string opt_tmpl = "/opt/kl-update-test-XXXXXX";
  // The order of the conditions matters: the folder is created only when /opt exists and the test
  // runs as root. mkdtemp then writes the real name into opt_tmpl, which the case below and the
  // cleanup use.
  const bool have_opt = fs::is_directory("/opt") && ::geteuid() == 0 && ::mkdtemp(opt_tmpl.data());
  // The zip case is an ordinary folder with .zip in its path; no archive is needed for the
  // refusal.
  std::vector<Case> cases = {
      {"deleted package", p.dir() / "plain", "更新文件不存在，请重新下载", false, true},
      {"temporary folder", tmp.path() / "app", temp_or_zip},
      {"inside a zip path", p.dir() / "x.zip" / "app", temp_or_zip},
  };
  if (have_opt)
    cases.push_back({"system folder", fs::path(opt_tmpl), not_writable});
  else
    GTEST_LOG_(INFO) << "skipped the /opt case: needs root and /opt";
  // Root can write to a folder whatever its mode, so the read-only case needs a way to run as
  // another user.
  const bool can_drop = ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
  if (can_drop)
    cases.push_back({"read-only folder", p.dir() / "readonly", not_writable, true});
  else
    GTEST_LOG_(INFO) << "skipped the read-only case: needs root and setpriv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::create_directories(c.folder);
    fs::copy_file(stub("1.0.0"), c.folder / "kestrolane", fs::copy_options::overwrite_existing);
    fs::permissions(c.folder / "kestrolane", fs::perms(0755));
    fs::create_directories(c.folder / "update/1.0.1");
    fs::path source = c.folder / "update/1.0.1/kestrolane";
    fs::copy_file(stub("1.0.1"), source, fs::copy_options::overwrite_existing);
    // The path is still passed to the program below, now naming a file that is not there.
    if (c.delete_package) fs::remove(source);
    std::string cmd =
        "'" + (c.folder / "kestrolane").string() + "' --apply-only '" + source.string() + "'";
    if (c.as_nobody) {
      // The folders above must let nobody in; the install itself stays root's (0755).
      fs::permissions(p.dir(), fs::perms(0755));
      fs::permissions(c.folder, fs::perms(0755));
      // The update folder is open to all, which leaves the program folder as the only one that
      // cannot be written.
      fs::permissions(c.folder / "update", fs::perms(0777));
      cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + cmd;
    }
    std::string out = output_of(cmd + " 2>/dev/null");
    // Compared by prefix, so details that follow the reason do not matter.
    EXPECT_TRUE(out.starts_with(c.prefix)) << out;
    EXPECT_TRUE(no_helper_copy(c.folder / "update"));
    EXPECT_EQ(read_file(c.folder / "kestrolane"), read_file(stub("1.0.0")));
  }
  // This folder lies outside the install, so the destructor of Portable does not remove it.
  if (have_opt) fs::remove_all(opt_tmpl);
}

}  // namespace
}  // namespace kl
