// Process entry. For now it runs the desktop shell with a stand-in command handler; the full
// start-up (data folder, settings, reading store, dispatcher) replaces make_standin_commands.
#include <sys/stat.h>

#include <cstring>

#include "platform/shell/embedded_assets.hpp"
#include "platform/shell/shell_app.hpp"
#include "standin_commands.hpp"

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
  hooks.make_commands = [&](kl::shell::Shell&) {
    return kl::make_standin_commands(launch_files);
  };
  return kl::shell::shell_main(argc, argv, kl::shell::embedded_assets(), std::move(hooks));
}
