/*
 * Asks the close question in a second process of the same program and reads the answer from its
 * exit status. The parent spawns the child and polls it; the child loads the desktop module and
 * returns what its ask_close entry gives.
 */
#include "main/close_prompt.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/exe_path.hpp"
#include "base/log.hpp"
#include "main/desktop_loader.hpp"

extern char** environ;

namespace kl {

std::optional<bool> ask_close_in_child(const std::string& title, std::stop_token stop) {
  auto exe = current_exe_path();
  if (!exe) return std::nullopt;
  const std::string program = exe->string();
  const std::string flag(kCloseQuestionSwitch);
  // The order is what run_close_question relies on: the title is args[2].
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(title.c_str()), nullptr};
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); e != 0) {
    log_diag("the close question could not start: {}", std::strerror(e));
    return std::nullopt;
  }
  for (;;) {
    int status = 0;
    // WNOHANG keeps the loop free to look at stop, which is noticed after about 50 ms at most.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // A child ended by a signal has given no answer, and neither has one with a status such as
      // 2.
      if (!WIFEXITED(status)) return std::nullopt;
      if (WEXITSTATUS(status) == 0) return true;
      if (WEXITSTATUS(status) == 1) return false;
      return std::nullopt;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (stop.stop_requested()) {
      kill(pid, SIGTERM);
      // Collects the ended child so that no zombie stays behind.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int run_close_question(std::span<const std::string> args) {
  if (args.size() < 3) return 2;
  auto path = desktop_module_path();
  if (!path) return 2;
  auto module = load_desktop_module(*path);
  if (!module || !module->ask_close) return 2;
  return module->ask_close(args[2].c_str());
}

}  // namespace kl
