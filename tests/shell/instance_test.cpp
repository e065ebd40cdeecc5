/*
 * Checks what happens when the program is launched while it already runs. The first launch to
 * acquire the socket becomes primary and receives a HandOver, arguments plus working folder, from
 * each later one through the callback given to start; returning true accepts it, false makes the
 * launch try again. On the receiving side forwarded_files turns those arguments into paths. File
 * names are treated as raw bytes throughout, since they need not be UTF-8.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/shell/instance_args.hpp"
#include "platform/shell/single_instance.hpp"

using namespace kl::shell;
namespace fs = std::filesystem;

// The first argument is the program itself and is skipped. Anything starting with two dashes is
// dropped, while "-x" and a lone "-" pass, so seven arguments leave four.
TEST(ForwardedArgs, KeepsAllButEmptyAndDoubleDash) {
  std::vector<std::string> args = {"/usr/bin/kestrolane", "a.txt", "", "--flag", "-x", "-", "b.md"};
  ForwardedArgs it(args);
  std::vector<std::string> got;
  while (auto a = it.next()) got.push_back(*a);
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "-x", "-", "b.md"}));
  std::vector<std::string> only_program = {"prog"};
  EXPECT_FALSE(ForwardedArgs(only_program).next());
  std::vector<std::string> none;
  EXPECT_FALSE(ForwardedArgs(none).next());
}

// The folder is the one the second launch ran in, not that of the running instance. Dots are
// folded, so docs/../a.txt becomes /home/u/work/a.txt, and missing.pdf shows that a file need not
// exist to be forwarded.
TEST(ForwardedArgs, RelativePathsResolveAgainstTheSecondLaunchsFolder) {
  std::vector<std::string> args = {"prog", "docs/../a.txt", "/abs/b.txt", "--automation",
                                   "missing.pdf"};
  EXPECT_EQ(forwarded_files(args, "/home/u/work"),
            (std::vector<std::string>{"/home/u/work/a.txt", "/abs/b.txt",
                                      "/home/u/work/missing.pdf"}));
}

// A name that is not UTF-8 reaches the page escaped, so it comes back byte for byte.
TEST(ForwardedArgs, NamesThatAreNotUtf8AreEscaped) {
  std::vector<std::string> args = {"prog", "/d/\xE5\x90\x8D\xFF.txt", "rel\xFF.txt"};
  EXPECT_EQ(forwarded_files(args, "/w"),
            (std::vector<std::string>{"file:///d/名%FF.txt", "file:///w/rel%FF.txt"}));
}

TEST(HandOverMessage, RoundTrip) {
  HandOver h{{"prog", "a b.txt", "\xff\xfe"}, "/tmp/x"};
  auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, "/tmp/x");
  EXPECT_EQ(back->args.size(), 3u);
  EXPECT_EQ(back->args[1], "a b.txt");
  EXPECT_EQ(back->args[2], "\xff\xfe");  // bytes that are not UTF-8 come back whole
}

// A second launch hands over a file name that is not UTF-8, from a folder whose name is not
// either: both arrive byte for byte, and the message is UTF-8 JSON.
TEST(HandOverMessage, NamesThatAreNotUtf8ComeBackWhole) {
  HandOver h{{"prog", "caf\xe9.txt", "/d/r\xe9sum\xe9 100%.pdf", "--flag", "file://x"},
             "/home/u/d\xe9"};
  const std::string text = encode_handover(h);
  // The parser also rejects strings that are not valid UTF-8, so this checks the encoding as well
  // as the syntax.
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  auto back = decode_handover(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(
      forwarded_files(back->args, back->cwd),
      (std::vector<std::string>{"file:///home/u/d%E9/caf%E9.txt", "file:///d/r%E9sum%E9 100%25.pdf",
                                "file:///home/u/d%E9/file:/x"}));
  // Valid JSON of the wrong shape is refused: a cwd that is a number, then a message that is not
  // an object.
  EXPECT_FALSE(decode_handover("{\"cwd\":1,\"args\":[]}"));
  EXPECT_FALSE(decode_handover("[]"));
}

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    // An array, because mkdtemp writes the chosen name over the X's. The short path matters too:
    // with the socket name it is 33 characters, and Linux allows 108 bytes for a socket address
    // path.
    char tmpl[] = "/tmp/kl-si-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  TempDir dir;
  const std::string sock = (dir.path / "kestrolane.sock").string();
  std::unique_ptr<SingleInstance> primary;
  auto first = SingleInstance::acquire(sock, {{"prog"}, "/"}, &primary);
  ASSERT_TRUE(first);
  ASSERT_EQ(*first, SingleInstance::Outcome::Primary);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<HandOver> got;
  // The mutex and condition variable let the callback run on another thread than the test, which
  // waits for both messages below.
  primary->start([&](HandOver h) {
    std::lock_guard lk(mu);
    got.push_back(std::move(h));
    cv.notify_all();
    return true;
  });
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<SingleInstance> unused;
    auto second = SingleInstance::acquire(sock, {{"prog", "f" + std::to_string(i)}, "/work"}, &unused);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, SingleInstance::Outcome::HandedOver);
    // A launch that handed over owns no instance, so the pointer stays null.
    EXPECT_FALSE(unused);
  }
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"prog", "f0"}));
  EXPECT_EQ(got[1].args, (std::vector<std::string>{"prog", "f1"}));
  EXPECT_EQ(got[0].cwd, "/work");
}

TEST(SingleInstance, LaunchTurnedAwayByAClosingInstanceTakesOverOnceItIsGone) {
  TempDir dir;
  const std::string sock = (dir.path / "kestrolane.sock").string();
  std::unique_ptr<SingleInstance> primary;
  ASSERT_TRUE(SingleInstance::acquire(sock, {{"prog"}, "/"}, &primary));
  std::atomic<int> asked{0};
  primary->start([&](HandOver) {
    ++asked;
    return false;  // closing
  });
  std::unique_ptr<SingleInstance> later;
  // Starts as an error, so the test fails if the thread never stores a result. It is read only
  // after join.
  std::expected<SingleInstance::Outcome, std::string> outcome = std::unexpected("not run");
  std::thread launch([&] { outcome = SingleInstance::acquire(sock, {{"prog", "f"}, "/"}, &later); });
  while (asked.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Leaves time for at least one more attempt while the instance still answers false; the count at
  // the end needs two.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  primary.reset();  // the closing program's listener goes
  launch.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, SingleInstance::Outcome::Primary);
  EXPECT_TRUE(later);
  EXPECT_GE(asked.load(), 2);  // it asked again while the instance was closing
}

// Closing a bound socket does not remove its file, so a plain bind would fail with "address in
// use". The new launch has to notice that nobody answers there and take the path over.
TEST(SingleInstance, StaleSocketIsReplaced) {
  TempDir dir;
  const std::string sock = (dir.path / "kestrolane.sock").string();
  {
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  std::unique_ptr<SingleInstance> primary;
  auto r = SingleInstance::acquire(sock, {{"prog"}, "/"}, &primary);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, SocketFolderMustBePrivate) {
  TempDir dir;
  ::chmod(dir.path.c_str(), 0755);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the setenv below may invalidate the pointer getenv returned. After that, old
  // only tells whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  EXPECT_FALSE(instance_socket_path());
  ::chmod(dir.path.c_str(), 0700);
  auto p = instance_socket_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (dir.path / "kestrolane.sock").string());
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, AnotherUsersLaunchIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to launch as another user";
  TempDir dir;
  ::chmod(dir.path.c_str(), 0777);  // so the other user can reach the socket at all
  const std::string sock = (dir.path / "kestrolane.sock").string();
  std::unique_ptr<SingleInstance> primary;
  ASSERT_TRUE(SingleInstance::acquire(sock, {{"prog"}, "/"}, &primary));
  ::chmod(sock.c_str(), 0777);
  std::atomic<int> handed{0};
  primary->start([&](HandOver) {
    ++handed;
    return true;
  });
  // The child reports through its exit code: 0 refused, 1 handed over, 2 took the socket over, 3
  // could not switch user. It leaves with _exit, so TempDir's destructor does not delete the
  // folder under the parent.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::unique_ptr<SingleInstance> unused;
    auto r = SingleInstance::acquire(sock, {{"prog", "x"}, "/"}, &unused);
    // The other user must neither hand over nor take the socket over.
    _exit(!r ? 0 : (*r == SingleInstance::Outcome::HandedOver ? 1 : 2));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // This is the parent's counter; the child has its own copy, so only a message that reached the
  // parent's callback could raise it.
  EXPECT_EQ(handed.load(), 0);
}
