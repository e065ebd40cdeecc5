/*
 * Start-up helpers: one runs a function on a thread with a chosen stack size and blocks until it
 * ends, the other gathers the main window's options, the page policy and the asset provider into
 * one AppContext.
 */
#include "platform/shell/shell_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "platform/shell/instance_args.hpp"

namespace kl::shell {

std::expected<void, std::string> run_with_stack(size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t th;
  // pthread_create passes only a plain pointer, so the function moves to the heap. The started
  // thread deletes it; if no thread starts, the error path below does.
  auto* heap = new std::function<void()>(std::move(fn));
  if (e == 0) {
    e = pthread_create(
        &th, &attr,
        +[](void* p) -> void* {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          delete f;
          return nullptr;
        },
        heap);
  }
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete heap;
    return std::unexpected(std::strerror(e));
  }
  pthread_join(th, nullptr);
  return {};
}

AppContext build_context(std::span<const EmbeddedAsset> table) {
  AppContext c;
  c.main_window = main_window_options();
  c.policy = content_security_policy();
  c.assets = std::make_unique<AssetProvider>(table);
  return c;
}

}  // namespace kl::shell
