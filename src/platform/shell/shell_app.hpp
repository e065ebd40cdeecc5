// The pieces of the shell that the program's start-up (src/main) calls in its order: the
// context built on its own thread.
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

}  // namespace kl::shell
