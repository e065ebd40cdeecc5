// The joints between the desktop shell and the back end: the dispatcher as the shell's
// command handler, the shell's event emitter as the commands' event sink, the shell as the
// window hooks' ShellWindows, and the one place where every area registers its commands.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "main/window_hooks.hpp"
#include "platform/event_sink.hpp"
#include "platform/shell/bridge.hpp"

namespace kl {

namespace shell {
class Shell;
}

// Every command body of this build, area by area, into the dispatcher's table.
void register_commands(CommandRegistry& registry);

// get_webview2_info: {"available":..,"version":..} of the WebKitGTK runtime (the name is the
// product's, kept for the pages).
void register_runtime_commands(CommandRegistry& registry);

// Page calls go to the dispatcher with the label of the sending view.
class DispatcherCommands final : public shell::CommandHandler {
 public:
  explicit DispatcherCommands(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void invoke(std::string_view name, const std::string& payload_json,
              const std::string& window_label, shell::Reply reply) override;

 private:
  Dispatcher& dispatcher_;
};

// Events of the commands go to the shell once it exists; before attach and after detach
// they are dropped (no page could receive them).
class ShellEventSink final : public EventSink {
 public:
  void attach(shell::EventEmitter* emitter);
  void detach() { attach(nullptr); }
  void emit(std::string_view name, std::string payload_json,
            std::optional<std::string> target = std::nullopt) override;

 private:
  std::mutex mu_;
  shell::EventEmitter* emitter_ = nullptr;
};

class ShellWindowsAdapter final : public ShellWindows {
 public:
  explicit ShellWindowsAdapter(shell::Shell& shell) : shell_(shell) {}
  bool has_window(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  void show(const std::string& label) override;
  void destroy(const std::string& label) override;
  void apply_theme(const std::string& label, bool dark) override;
  bool system_prefers_dark() const override;
  void restore_geometry(const std::string& label, const shell::WindowState& state) override;
  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;

 private:
  shell::Shell& shell_;
};

}  // namespace kl
