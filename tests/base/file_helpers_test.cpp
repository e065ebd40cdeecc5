/*
 * Exercises atomic file replacement, long-path rewriting, time conversion and SHA-256 hashing,
 * mostly against real files. Tests that touch the disk build a TempDir, act inside it, then
 * compare contents through read_file and the listing through names_in, so a temporary left behind
 * shows up as an extra name. Conditions that would spoil the test process, such as a file-size
 * limit or dropped privileges, are set inside in_child, whose exit code carries the verdict back.
 * File digests are also compared with the sha256sum command as an independent reference.
 */
#include "base/file_helpers.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "base/app_error.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Ties a fresh folder to the scope of one test: the destructor also runs when an ASSERT_ macro
// returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; the pointer it returns points into tmpl, and path_ copies the text before tmpl goes
    // away.
    std::string tmpl = (fs::temp_directory_path() / "kl-base-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Entries cannot be removed from a folder without write permission, so the owner's rights are
    // added back before remove_all. The error_code overloads keep filesystem errors from being
    // thrown out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A missing file gives "", the same as an empty one, so a test expecting "" needs the names_in
// check as well.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no specified order; sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs fn in a child process and returns its exit status (fn's return value).
template <typename F>
int in_child(F fn) {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio flushing inherited from the test runner, which would
  // otherwise run a second time in the child.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 marks a child that did not exit normally, for example one killed by a signal; it stays
  // apart from the codes 0 to 3 the callbacks use.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(WriteAtomic, CreatesAndReplacesLeavingOnlyTheTarget) {
  TempDir dir;
  fs::path target = dir.path() / "config.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  // Growing to 200000 bytes and then shrinking to nothing shows that the content is replaced
  // whole, with no tail of the longer text left over.
  ASSERT_TRUE(write_atomic(target, std::string(200000, 'x')));
  EXPECT_EQ(read_file(target), std::string(200000, 'x'));
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

// The name is built as a dot, the file name, the given token and the suffix. A bare name gets "./"
// as its folder, and a path ending in a slash has no file name, so "untitled" stands in. Staying
// in the target's folder matters because a rename cannot cross filesystems.
TEST(WriteAtomic, TemporaryNameSitsBesideTheTarget) {
  EXPECT_EQ(atomic_temp_path("/d/config.json", "0123"), fs::path("/d/.config.json.0123.smtmp"));
  EXPECT_EQ(atomic_temp_path("config.json", "ab"), fs::path("./.config.json.ab.smtmp"));
  EXPECT_EQ(atomic_temp_path("/d/", "ab"), fs::path("/d/.untitled.ab.smtmp"));
}

TEST(WriteAtomic, BareFileNameWritesInTheCurrentFolder) {
  TempDir dir;
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto r = write_atomic("bare.txt", "hello");
  // Restored before the first ASSERT_, since a failed one returns at once and would leave the
  // process inside a folder that TempDir is about to delete.
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(read_file(dir.path() / "bare.txt"), "hello");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bare.txt"});
}

TEST(WriteAtomic, MissingFolderFailsAtOpeningAndCreatesNothing) {
  TempDir dir;
  auto r = write_atomic(dir.path() / "nope" / "config.json", "x");
  ASSERT_FALSE(r);
  AppError e = app_error_from_io(r.error());
  EXPECT_EQ(e.kind, AppErrorKind::NotFound);
  EXPECT_EQ(e.message, "找不到文件或目录 (os error 2)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteAtomic, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir dir;
  fs::path target = dir.path() / "target";
  // A regular file cannot be renamed over a directory, so this target lets the temporary be
  // written and makes the last step fail.
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  auto r = write_atomic(target, "new content");
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_from_io(r.error()).kind, AppErrorKind::Io);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(target / "inside"), "kept");
}

TEST(WriteAtomic, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir dir;
  fs::path target = dir.path() / "config.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  // A file-size limit makes the write itself fail half way (EFBIG), after the temporary exists.
  int code = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit both become 16 bytes. With SIGXFSZ ignored, exceeding them yields EFBIG;
    // the signal's default action would kill the child and give 100.
    struct rlimit lim {
      16, 16
    };
    // Exit codes: 3 means the setup failed, 1 that the write wrongly succeeded, 2 that it failed
    // with another error, 0 that it failed as expected.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    auto r = write_atomic(target, std::string(4096, 'n'));
    if (r) return 1;
    return r.error().value() == EFBIG ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteAtomic, ReadOnlyFolderFailsWithPermission) {
  TempDir dir;
  fs::path target = dir.path() / "config.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  ::chmod(dir.path().c_str(), 0555);
  // Root ignores folder permissions: the child drops to an unprivileged user first.
  int code = in_child([&] {
    if (::geteuid() == 0) {
      // Groups go first and the user id last: once the user id is dropped, the process no longer
      // has the right to change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0)
        return 3;
    }
    auto r = write_atomic(target, "new");
    if (r) return 1;
    return app_error_from_io(r.error()).kind == AppErrorKind::Permission ? 0 : 2;
  });
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(LongPath, WindowsRuleOnItsVectors) {
  // Three bytes of drive prefix plus 236 make 239, the longest length left unchanged; one more
  // byte brings in the prefix.
  std::string drive = "C:\\" + std::string(236, 'a');  // 239 bytes
  EXPECT_EQ(to_long_path_windows(drive).path, drive);
  EXPECT_FALSE(to_long_path_windows(drive).changed);
  drive += "b";  // 240 bytes
  EXPECT_EQ(to_long_path_windows(drive).path, "\\\\?\\" + drive);
  EXPECT_TRUE(to_long_path_windows(drive).changed);
  std::string unc = "\\\\server\\share\\" + std::string(300 - 15, 'x');
  ASSERT_EQ(unc.size(), 300u);
  EXPECT_EQ(to_long_path_windows(unc).path, "\\\\?\\UNC\\" + unc.substr(2));
  std::string prefixed = "\\\\?\\C:\\" + std::string(400, 'y');
  // A path that already has the prefix is left alone whatever its length, so converting twice does
  // no harm.
  EXPECT_EQ(to_long_path_windows(prefixed).path, prefixed);
  EXPECT_FALSE(to_long_path_windows(prefixed).changed);
  // 80 Chinese characters are 240 bytes: the threshold counts bytes.
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "中";
  EXPECT_TRUE(to_long_path_windows(chinese).changed);
  // Here paths are used as they are.
  EXPECT_EQ(to_long_path("/" + std::string(400, 'z')).path, "/" + std::string(400, 'z'));
  EXPECT_FALSE(to_long_path("/" + std::string(400, 'z')).changed);
}

TEST(FileTimes, FiletimeToUnixMilliseconds) {
  // Arguments are the low and high halves of a count of 100 ns ticks since 1601, and this pair is
  // the Unix epoch. One tick earlier gives no value; 9999 ticks later still rounds down to 0 ms,
  // and 10000 make 1 ms.
  EXPECT_EQ(filetime_to_unix_ms(0xD53E8000u, 0x019DB1DEu), std::optional<std::uint64_t>(0));
  EXPECT_EQ(filetime_to_unix_ms(0xD53E7FFFu, 0x019DB1DEu), std::nullopt);
  EXPECT_EQ(filetime_to_unix_ms(0xD53E8000u + 9999u, 0x019DB1DEu), std::optional<std::uint64_t>(0));
  EXPECT_EQ(filetime_to_unix_ms(0xD53E8000u + 10000u, 0x019DB1DEu),
            std::optional<std::uint64_t>(1));
  EXPECT_EQ(filetime_to_unix_ms(0, 0), std::nullopt);
  // A high half with the top bit set reads as a negative count: before 1970.
  EXPECT_EQ(filetime_to_unix_ms(0, 0x80000000u), std::nullopt);
  // 2024-01-01T00:00:00Z plus 1.2345 ms.
  std::uint64_t t = 116444736000000000ULL + 1704067200000ULL * 10000ULL + 12345;
  EXPECT_EQ(filetime_to_unix_ms(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)),
            std::optional<std::uint64_t>(1704067200001ULL));
  // Nanoseconds are cut, not rounded: 999999999 gives 999 ms and does not carry into the next
  // second.
  EXPECT_EQ(timespec_to_unix_ms({1704067200, 999999999}),
            std::optional<std::uint64_t>(1704067200999ULL));
  EXPECT_EQ(timespec_to_unix_ms({-1, 0}), std::nullopt);
}

// Keeps the first 64 characters of the output, which are the hex digest; the file name that
// follows is dropped.
std::string sha256sum_of(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, f);
  ::pclose(f);
  return std::string(buf, n);
}

TEST(Sha256File, EmptyFileAndLargeFileMatchSha256sum) {
  TempDir dir;
  fs::path empty = dir.path() / "empty";
  std::ofstream(empty).close();
  EXPECT_EQ(*sha256_file_hex(empty),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256_file_hex(empty), sha256sum_of(empty));

  // 100 MiB of varied bytes, not a multiple of the read size at the end.
  fs::path big = dir.path() / "big.bin";
  {
    // The inner block closes the stream, so all bytes are flushed before the file is hashed. The
    // fixed seed gives the same content on every run.
    std::ofstream out(big, std::ios::binary);
    std::mt19937_64 rng(42);
    // 131072 words of 8 bytes are 1 MiB, written 100 times below.
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < 100; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    // Only three of the four letters are written, for a total of 104857603 bytes.
    out.write("tail", 3);
  }
  auto digest = sha256_file_hex(big);
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(*digest, sha256sum_of(big));
  fs::remove(big);
}

TEST(Sha256Stream, PiecesHashLikeTheWholeFileAndResetStartsOver) {
  TempDir dir;
  fs::path file = dir.path() / "pieces.bin";
  std::string bytes;
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(rng()));
  std::ofstream(file, std::ios::binary) << bytes;
  Sha256Stream h;
  h.update("thrown away", 11);
  ASSERT_TRUE(h.reset());
  // Pieces of uneven sizes, an empty one among them.
  for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 3 + 1) {
    n = std::min(n, bytes.size() - at);
    ASSERT_TRUE(h.update(bytes.data() + at, n));
    ASSERT_TRUE(h.update(bytes.data(), 0));
  }
  EXPECT_EQ(*h.finish(), *sha256_file_hex(file));
  // Answered once; a reset makes it usable again.
  EXPECT_FALSE(h.finish());
  ASSERT_TRUE(h.reset());
  EXPECT_EQ(*h.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, MissingFileOrFolderFailsAtOpening) {
  TempDir dir;
  EXPECT_EQ(sha256_file_hex(dir.path() / "missing").error(),
            "无法读取文件：找不到文件或目录 (os error 2)");
  EXPECT_EQ(sha256_file_hex(dir.path()).error(), "无法读取文件：这是一个目录 (os error 21)");
}

TEST(SessionManifest, PathInsideTheTemporaryFolder) {
  EXPECT_EQ(session_manifest_path("/data"), fs::path("/data/kestrolane-tmp-files/session.json"));
}

}  // namespace
}  // namespace kl
