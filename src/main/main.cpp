// Process entry: the desktop shell with the application's dispatcher and reader core
// (app_wiring); the full start-up (repairs, update folder, window setup) comes in its place.
#include <sys/stat.h>

#include <cstring>

#include "platform/shell/embedded_assets.hpp"
#include "platform/shell/shell_app.hpp"
#include "app_wiring.hpp"

namespace {

// Command-line arguments that name existing files, in order; switches and empty ones skipped.
std::vector<std::string> collect_launch_files(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0' || std::strncmp(argv[i], "--", 2) == 0) continue;
    struct stat st {};
    if (::stat(argv[i], &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(argv[i]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto launch_files = collect_launch_files(argc, argv);
  kl::shell::ShellHooks hooks;
  hooks.make_commands = [&](kl::shell::Shell& shell) {
    return kl::make_app_commands(shell, launch_files);
  };
  return kl::shell::shell_main(argc, argv, kl::shell::embedded_assets(), std::move(hooks));
}
