/*
 * Starts a program with posix_spawn and stays with it until it ends, turning the end into an exit
 * code, a timeout or an error with the stage that failed. One loop does the waiting: it asks for
 * the child's state, then checks the deadline, then spends up to 15 ms on the pipe or asleep.
 * Captured standard error is drained while the child runs, since a full pipe would block it, and
 * once more after it ends.
 */
#include "reader/media_tools/child_process.hpp"
#include "base/app_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kl {
namespace {

std::string os_text(int err) { return os_error_words(err); }

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::expected<ChildOutcome, ChildError> run_child(const ChildRun& run) {
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends from staying open in the started program; the copy that dup2
  // makes as descriptor 2 does not carry the flag and stays.
  if (run.capture_stderr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(ChildError{ChildStage::Start, os_text(errno)});
  }
  FileActions files;
  posix_spawn_file_actions_addopen(&files.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.fa, 1, "/dev/null", O_WRONLY, 0);
  if (run.capture_stderr) {
    posix_spawn_file_actions_adddup2(&files.fa, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&files.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  SpawnAttr attr;
  // Its own process group, so that a timeout ends whatever the program started too; signals
  // back to their defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this a parent that ignores SIGPIPE
  // would pass that on; the emptied mask does the same for blocked signals.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setpgroup(&attr.attr, 0);
  // The values set above take effect only through these flags.
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), &files.fa, &attr.attr, argv.data(), environ);
  // The read end reports end of file only when no write end is left, so the parent has to give up
  // its own.
  if (run.capture_stderr) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (run.capture_stderr) ::close(pipe_fds[0]);
    return std::unexpected(ChildError{ChildStage::Start, os_text(rc)});
  }

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + run.limit;
  const auto kill_and_reap = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  bool pipe_open = run.capture_stderr;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno != EINTR) {
      const int err = errno;
      kill_and_reap();
      if (run.capture_stderr) ::close(pipe_fds[0]);
      return std::unexpected(ChildError{ChildStage::Wait, os_text(err)});
    }
    if (w == pid) {
      // A normal exit with status 3 gives 3; an end by signal 9 gives -9.
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
      break;
    }
    // Comes after waitpid, so a child that has already ended is reported by its exit code even
    // when the limit has just passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap();
      outcome.timed_out = true;
      break;
    }
    if (pipe_open) {
      // Wait on the pipe for at most 15 ms, keeping what the child writes (up to the cap).
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 15) > 0) {
        char buf[4096];
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
          // Bytes past the cap are read and dropped, so the child can keep writing. With a cap of
          // 1048576 and 1048000 bytes held, room is 576, and a read of 4096 adds 576.
          const std::size_t room = run.stderr_cap - std::min(run.stderr_cap, outcome.stderr_text.size());
          outcome.stderr_text.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        } else if (n == 0) {
          // After end of file poll would return at once, so the loop changes over to sleeping.
          pipe_open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }
  if (run.capture_stderr) {
    // What the child wrote before it ended (without blocking on descendants that keep the
    // pipe open).
    for (;;) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (outcome.timed_out || ::poll(&p, 1, 0) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      const std::size_t room = run.stderr_cap - std::min(run.stderr_cap, outcome.stderr_text.size());
      outcome.stderr_text.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    ::close(pipe_fds[0]);
  }
  return outcome;
}

}  // namespace kl
