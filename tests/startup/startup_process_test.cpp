// The program's start-up as a process: bin/kestrolane linked into a temporary folder, which
// is then its program folder and so its data folder (a portable install).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "reader/store/reading_store.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

struct Proc {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Runs `argv` (argv[0] the program) in `cwd` with exactly `env`, bounded by timeout(1).
Proc run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const fs::path& cwd) {
  const fs::path out = cwd / ".proc-out", err = cwd / ".proc-err";
  std::vector<std::string> full = {"/usr/bin/timeout", "30"};
  full.insert(full.end(), argv.begin(), argv.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> a, v;
    for (auto& s : full) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    ::execve(a[0], a.data(), v.data());
    ::_exit(127);
  }
  Proc p;
  int st = 0;
  ::waitpid(pid, &st, 0);
  p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  p.out = slurp(out);
  p.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return p;
}

class StartupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(KL_BINARY_DIR) / "tests" /
            (std::string("kl-startup-") + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
    app_ = root_ / "app";
    fs::create_directories(app_);
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    exe_ = app_ / "kestrolane";
    std::error_code ec;
    fs::create_hard_link(fs::path(KL_BINARY_DIR) / "bin" / "kestrolane", exe_, ec);
    if (ec) fs::copy_file(fs::path(KL_BINARY_DIR) / "bin" / "kestrolane", exe_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // No display of any kind, a private runtime folder for the single-instance socket.
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + root_.string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "LANG=C.UTF-8"};
  }
  Proc run(std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return run_process(args, env(), app_);
  }
  // The headless start-up's summary line.
  nlohmann::json headless() {
    Proc p = run({"--test-headless-startup"});
    EXPECT_EQ(p.status, 0) << p.err;
    last_err_ = p.err;
    return nlohmann::json::parse(p.out);
  }
  std::string sql(const fs::path& db, const std::string& statement) {
    Proc p = run_process({"/usr/bin/sqlite3", db.string(), statement}, env(), root_);
    EXPECT_EQ(p.status, 0) << p.err;
    return p.out;
  }

  fs::path root_, app_, exe_;
  std::string last_err_;
};

// A reader.db with the schema, its 3000 thumbnail rows only in its -wal, at `dir`.
void make_old_store_with_wal(const fs::path& scratch, const fs::path& dir) {
  fs::create_directories(scratch);
  const fs::path db = scratch / "reader.db";
  ASSERT_TRUE(open_reading_store(db).has_value());  // schema; closed again at once
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(c, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; BEGIN;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c, "INSERT INTO thumb_cache VALUES (?, ?, 1, 2, 'image/png', x'00', ?)", -1, &st,
                               nullptr),
            SQLITE_OK);
  for (int i = 0; i < 3000; ++i) {
    sqlite3_bind_text(st, 1, ("d" + std::to_string(i / 10)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, i % 10);
    sqlite3_bind_int64(st, 3, 1700000000000LL + i);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_exec(c, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  // Copied while the connection is open, so the rows are in the -wal copy only.
  fs::copy_file(db, dir / "reader.db");
  fs::copy_file(scratch / "reader.db-wal", dir / "reader.db-wal");
  sqlite3_close(c);
}

TEST_F(StartupProcess, OlderReaderDbWithWalMovesIntoDataAndIsSetUp) {
  make_old_store_with_wal(root_ / "scratch", app_);
  ASSERT_FALSE(fs::exists(app_ / "reader.db-shm"));

  auto summary = headless();
  EXPECT_EQ(summary["dataDir"], app_.string());
  EXPECT_EQ(summary["fallback"], false);
  EXPECT_EQ(summary["store"], "file");
  EXPECT_TRUE(summary["warning"].is_null());

  for (auto name : {"reader.db", "reader.db-wal", "reader.db-shm"}) EXPECT_FALSE(fs::exists(app_ / name)) << name;
  const fs::path db = app_ / "data" / "reader.db";
  ASSERT_TRUE(fs::exists(db));

  const std::string schema = sql(db, ".schema");
  for (auto table : {"reading_progress", "bookmark", "reading_daily", "annotation", "excerpt", "thumb_cache"})
    EXPECT_NE(schema.find(std::string("CREATE TABLE IF NOT EXISTS ") + table) == std::string::npos &&
                  schema.find(std::string("CREATE TABLE ") + table) == std::string::npos,
              true)
        << table << "\n" << schema;
  for (auto index : {"idx_bookmark_path", "idx_annotation_path", "idx_excerpt_path", "idx_excerpt_created"})
    EXPECT_NE(schema.find(index), std::string::npos) << index;
  EXPECT_EQ(sql(db, "PRAGMA journal_mode;"), "wal\n");
  // The rows came with the -wal; the trim kept the newest 2048.
  EXPECT_EQ(sql(db, "SELECT count(*) FROM thumb_cache;"), "2048\n");
  EXPECT_EQ(sql(db, "SELECT min(created_at) FROM thumb_cache;"), std::to_string(1700000000000LL + 3000 - 2048) + "\n");
}

TEST_F(StartupProcess, ReaderDbInBothPlacesMovesNothing) {
  fs::create_directories(app_ / "data");
  ASSERT_TRUE(open_reading_store(app_ / "data" / "reader.db").has_value());
  std::ofstream(app_ / "reader.db", std::ios::binary) << "an older file that stays";
  auto summary = headless();
  EXPECT_EQ(summary["store"], "file");
  EXPECT_EQ(slurp(app_ / "reader.db"), "an older file that stays");
}

TEST_F(StartupProcess, GarbageReaderDbGivesTheMemoryStoreAndIsLeftAlone) {
  fs::create_directories(app_ / "data");
  std::string garbage;
  for (int i = 0; i < 512; ++i) garbage += "this is not a database\n";
  std::ofstream(app_ / "data" / "reader.db", std::ios::binary) << garbage;

  auto summary = headless();
  EXPECT_EQ(summary["store"], "memory");
  ASSERT_TRUE(summary["warning"].is_string());
  const std::string warning = summary["warning"];
  EXPECT_TRUE(warning.starts_with("阅读域数据库打开失败（\"" + (app_ / "data" / "reader.db").string() + "\"），本次进度/书签不落盘（内存模式）· "))
      << warning;
  EXPECT_NE(last_err_.find(warning), std::string::npos) << last_err_;
  EXPECT_EQ(slurp(app_ / "data" / "reader.db"), garbage);
}

TEST_F(StartupProcess, UndecodableConfigGivesDefaultsAndKeepsItsBytes) {
  std::ofstream(app_ / "config.json", std::ios::binary) << "{\"theme\": \"dark\",";
  auto summary = headless();
  EXPECT_EQ(summary["theme"], "light");
  EXPECT_EQ(slurp(app_ / "config.json"), "{\"theme\": \"dark\",");
}

// The libraries of pictures decoded on demand, of HTTP, of archives and zip packages, of the
// font list, of EXIF, of hashing (libcrypto) and the GLib group (the media server, the
// hand-over of files to the desktop) are loaded when such work first comes: neither the
// headless start-up nor a first command's answer maps them. The loader's own trace
// (LD_DEBUG=libs) names every library it starts.
TEST_F(StartupProcess, FirstAnswerLoadsNoCodecNetworkOrArchiveLibrary) {
  const std::vector<std::string> late = {"libcurl.so", "libssl.so", "libsoup-3.0.so", "libheif.so",
                                         "libjxl.so", "libjxl_threads.so", "libtiff.so",
                                         "libarchive.so", "libfontconfig.so", "libexiv2.so",
                                         "libexpat.so", "libglib-2.0.so", "libgobject-2.0.so",
                                         "libgio-2.0.so", "libgmodule-2.0.so", "libmount.so",
                                         "libblkid.so", "libselinux.so", "libffi.so",
                                         "libpcre2-8.so", "libzip.so", "libbz2.so",
                                         "libcrypto.so"};
  auto traced = [&](std::vector<std::string> argv) {
    std::vector<std::string> e = env();
    e.push_back("LD_DEBUG=libs");
    Proc p = run_process(argv, e, app_);
    EXPECT_EQ(p.status, 0) << p.err;
    return p;
  };
  const Proc headless_run = traced({exe_.string(), "--test-headless-startup"});
  EXPECT_EQ(nlohmann::json::parse(headless_run.out)["store"], "file");
  const std::string klctl = (fs::path(KL_BINARY_DIR) / "bin" / "klctl").string();
  const Proc answer = traced({klctl, "invoke", "app_info", "--data-dir", app_.string()});
  EXPECT_NE(answer.out.find("\"version\""), std::string::npos) << answer.out;
  for (const Proc* p : {&headless_run, &answer}) {
    // The trace works: the store's library is there.
    EXPECT_NE(p->err.find("calling init: "), std::string::npos);
    EXPECT_NE(p->err.find("libsqlite3.so"), std::string::npos);
    for (const std::string& lib : late) EXPECT_EQ(p->err.find("/" + lib), std::string::npos) << lib;
  }
}

// Saves killed at random points leave the atomic writer's temporaries; the next start removes
// every one of them that is this program's and no longer in use, and nothing else.
TEST_F(StartupProcess, KilledSavesLeaveNoTemporariesAfterTheNextStart) {
  const std::string klctl = (fs::path(KL_BINARY_DIR) / "bin" / "klctl").string();
  std::vector<std::string> argv = {klctl};
  for (int i = 0; i < 60; ++i) {
    argv.insert(argv.end(), {"invoke", "save_settings",
                             R"({"settings":{"fontSize":)" + std::to_string(12 + i % 20) + "}}"});
  }
  argv.insert(argv.end(), {"--data-dir", app_.string()});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  // 200 runs, ten at a time on the one folder; each is killed at a random point of its
  // saves (a run starts saving after about 80 ms and saves every 20 ms or so).
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> delay_us(80000, 400000);
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::pair<int, pid_t>> runs;
    for (int i = 0; i < 10; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
      }
      ASSERT_GT(pid, 0);
      runs.emplace_back(delay_us(rng), pid);
    }
    std::sort(runs.begin(), runs.end());
    int waited = 0;
    for (auto [at, pid] : runs) {
      ::usleep(static_cast<useconds_t>(at - waited));
      waited = at;
      ::kill(pid, SIGKILL);
    }
    for (auto [at, pid] : runs) ::waitpid(pid, nullptr, 0);
  }
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& folder : {app_, app_ / "data", app_ / "plugins" / "highlight"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().ends_with(".smtmp"))
          names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::size_t left = temporaries().size();
  std::printf("[ info ] temporaries left by 200 killed runs: %zu\n", left);

  // Planted beside them: one stale for sure, one still being written (its writer holds the
  // lock), one of another program (not the writer's name form) and one in the plug-in folder.
  const std::string id(32, 'a');
  fs::create_directories(app_ / "plugins" / "highlight");
  for (const auto& p : {app_ / (".config.json." + id + ".smtmp"),
                        app_ / (".config.json." + std::string(32, 'b') + ".smtmp"),
                        app_ / ".config.json.other.smtmp",
                        app_ / "plugins" / "highlight" / (".state.json." + id + ".smtmp")}) {
    std::ofstream(p) << "partial";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  int busy = ::open((app_ / (".config.json." + std::string(32, 'b') + ".smtmp")).c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  headless();
  EXPECT_EQ(temporaries(),
            (std::vector<std::string>{".config.json." + std::string(32, 'b') + ".smtmp",
                                      ".config.json.other.smtmp"}));
  ::close(busy);
  // The settings file is whole: one of the saved records, or none at all.
  if (fs::exists(app_ / "config.json")) {
    EXPECT_TRUE(nlohmann::json::parse(slurp(app_ / "config.json")).is_object());
  }
}

TEST_F(StartupProcess, WithoutADisplayExitsOneWithTheRuntimeTextAndTouchesNothing) {
  std::ofstream(app_ / "a.txt") << "a";
  Proc p = run({"a.txt"});
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_NE(p.err.find("Kestrolane —— 缺少 WebKitGTK 运行时"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("未能检测到可用的 WebKitGTK 运行时，Kestrolane 无法启动。"), std::string::npos) << p.err;
  // The data folder was never resolved: no probe file, no data/ folder, no update/ log.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "kestrolane"}));
}

// A display that answers the runtime check and a desktop module file that is there but is no
// library: steps 2 to 8 run, then the module fails to load and the launch ends as if the
// runtime were missing. The stand-in compositor takes each connection and closes it, so GTK
// cannot start either and the text goes to standard error.
TEST_F(StartupProcess, ADesktopModuleThatDoesNotLoadEndsWithTheRuntimeText) {
  fs::create_directories(app_ / "lib");
  std::ofstream(app_ / "lib" / "libkl_desktop.so") << "not a library";
  // A short path of its own: socket addresses are limited to 107 bytes.
  char tmpl[] = "/tmp/kl-wl-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path sock = fs::path(tmpl) / "wayland-kl";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::thread compositor([&] {
    while (true) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0 || p[1].revents) return;
      int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  });
  auto env_ = env();
  env_.push_back("WAYLAND_DISPLAY=" + sock.string());
  env_.push_back("GDK_BACKEND=wayland");
  Proc p = run_process({exe_.string()}, env_, app_);
  (void)!::write(stop[1], "x", 1);
  compositor.join();
  ::close(fd);
  ::close(stop[0]);
  ::close(stop[1]);
  fs::remove_all(tmpl);
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_NE(p.err.find("desktop module: "), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("Kestrolane —— 缺少 WebKitGTK 运行时"), std::string::npos) << p.err;
  // The steps before the module ran as in any launch.
  EXPECT_TRUE(fs::exists(app_ / "data" / "reader.db"));
}

TEST_F(StartupProcess, ApplyUpdateSwitchSelection) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      // The helper: its required values are missing, so it refuses and writes nothing.
      {{"a.txt", "--x", "--apply-update"}, 2, ""},
      {{"--apply-update", "b.txt"}, 2, ""},
      // Not the switch: the application starts (and here stops for want of a display).
      {{"--Apply-Update"}, 1, "缺少 WebKitGTK 运行时"},
      {{"--apply-update=1"}, 1, "缺少 WebKitGTK 运行时"},
  };
  for (const auto& c : cases) {
    Proc p = run(c.args);
    EXPECT_EQ(p.status, c.status) << c.args.front() << "\n" << p.err;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
    EXPECT_FALSE(fs::exists(app_ / "data"));
    EXPECT_FALSE(fs::exists(app_ / "update" / "apply.log"));
  }
}

}  // namespace
}  // namespace kl
