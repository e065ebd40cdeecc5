/*
 * Starts a program in a session of its own and follows it by process id. The process stays a child
 * of the caller, so child_exit_text() and kill_child() can reap it with waitpid, while
 * wait_process_end() uses a pidfd and also works for processes that are not children.
 */
#include "updater/process_spawn.hpp"
#include "base/app_error.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace kl {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::expected<pid_t, std::string> spawn_detached(const fs::path& exe,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<fs::path>& workdir) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Runs after the three opens, so descriptors 0 to 2 stay and everything from 3 up is closed in
  // the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (workdir) posix_spawn_file_actions_addchdir_np(&fa, workdir->c_str());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> store{exe.string()};
  store.insert(store.end(), args.begin(), args.end());
  // argv points into the strings of store, so store must be complete first; growing it later could
  // move them.
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not read.
  if (rc != 0) return std::unexpected(std::string(os_error_words(rc)));
  return pid;
}

// An ended child is reaped here, so its exit is reported once; a later call finds no such child
// and returns none.
std::optional<std::string> child_exit_text(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r != pid) return std::nullopt;
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("exit code: {}", WEXITSTATUS(status));
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool wait_process_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Opened anew on each pass: a failure other than ESRCH is retried every 100 ms until the
    // deadline.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // At least 1 ms, because poll takes a negative timeout as waiting without end.
      int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
      ::close(fd);
      return n > 0;
    }
    if (errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace kl
