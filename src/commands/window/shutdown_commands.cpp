// The page's side of a close: heartbeats while it saves, the end of the close, its cancel, and
// the forced close the page offers when saving takes too long.
#include <chrono>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "commands/window/main_window.hpp"
#include "commands/window/window_commands.hpp"
#include "platform/window_host.hpp"

namespace kl {

void force_close(WindowHost& host, const std::string& label) {
  if (label == kMainLabel) {
    host.exit(0);
    return;
  }
  host.run_on_main([&host, label] {
    if (host.has_window(label)) host.destroy(label);
  });
}

namespace {

CommandOutcome finish_shutdown(CommandCall& call) {
  WindowHost* host = call.state.windows();
  if (!host) return reply_null();
  bool others = false;
  for (const auto& w : host->windows()) others = others || w.label != kMainLabel;
  // Another window (a pop-out, the snap bar) keeps the program: "main" goes, and the window
  // events end the program when only the snap bar is left.
  if (others) {
    if (host->has_window(std::string(kMainLabel))) host->destroy(std::string(kMainLabel));
  } else {
    host->exit(0);
  }
  return reply_null();
}

CommandOutcome shutdown_heartbeat(CommandCall& call) {
  (void)call.state.shutdown.with([](std::optional<ShutdownWatch>& w) {
    if (w) w->heartbeat = std::chrono::steady_clock::now();
  });
  return reply_null();
}

CommandOutcome cancel_shutdown_watchdog(CommandCall& call) {
  (void)call.state.shutdown.with([](std::optional<ShutdownWatch>& w) { w.reset(); });
  return reply_null();
}

CommandOutcome force_close_window(CommandCall& call) {
  if (WindowHost* host = call.state.windows()) force_close(*host, call.args.get<std::string>("label"));
  return reply_null();
}

}  // namespace

void register_shutdown_commands(CommandRegistry& registry) {
  registry.add("finish_shutdown", finish_shutdown);
  registry.add("shutdown_heartbeat", shutdown_heartbeat);
  registry.add("cancel_shutdown_watchdog", cancel_shutdown_watchdog);
  registry.add("force_close_window", force_close_window);
}

}  // namespace kl
