// A shell-only start-up: single-instance hand-over, the context built on its own thread, the
// shell with its main window, and the event loop. The program's own start-up calls the same
// pieces in its order; this entry serves the program until that start-up is wired, and the
// shell's tests and benchmarks.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/single_instance.hpp"

namespace kl::shell {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
std::expected<void, std::string> run_with_stack(size_t stack_bytes, std::function<void()> fn);
inline constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct AppContext {
  WindowOptions main_window;
  std::string policy;
  std::unique_ptr<AssetProvider> assets;
};
AppContext build_context(std::span<const EmbeddedAsset> table);

struct ShellHooks {
  // The application command handler; called once the shell exists.
  std::function<std::unique_ptr<CommandHandler>(Shell&)> make_commands;
  // A later launch's files (relative paths already resolved against its working folder).
  // Default: `default_second_instance` below.
  std::function<void(Shell&, std::vector<std::string> files)> on_second_instance;
  // Runs once after "main" was created hidden; default: light theme, show.
  std::function<void(Shell&)> setup_main_window;
  WindowEventHandler on_window_event;
};

// Brings "main" to the front and sends "sm://open-files" when files came; re-creates "main"
// through `reopen` when it is gone.
void default_second_instance(Shell& shell, const std::vector<std::string>& files,
                             const std::function<void(const std::vector<std::string>&)>& reopen);

// True when argv holds the switch "--automation".
bool automation_requested(int argc, char** argv);

// `assets`: the embedded front end (embedded_assets() of platform/shell/embedded_assets.hpp).
int shell_main(int argc, char** argv, std::span<const EmbeddedAsset> assets, ShellHooks hooks);

}  // namespace kl::shell
