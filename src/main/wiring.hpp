// The joints between the desktop shell and the back end: the dispatcher as the shell's
// command handler, the shell's event emitter as the commands' event sink, and the commands
// only the desktop module can answer, added to every area's. (The shell as the window hooks'
// ShellWindows is in the desktop module.)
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

// Every command body of this build, area by area, into the dispatcher's table.
// `webkit_version` is the version of the WebKitGTK the desktop module loaded.
void register_commands(CommandRegistry& registry, std::optional<std::string> webkit_version);

// get_webview2_info: {"available":..,"version":..} of the WebKitGTK runtime (the name is the
// product's, kept for the pages). The program runs its windows only once the runtime loaded
// and a display opened, so "available" is whether a version is known.
void register_runtime_commands(CommandRegistry& registry, std::optional<std::string> webkit_version);

// Page calls go to the dispatcher with the label of the sending view.
class DispatcherCommands final : public shell::CommandHandler {
 public:
  explicit DispatcherCommands(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void invoke(std::string_view name, std::string payload_json,
              const std::string& window_label, shell::Reply reply) override;
  void invoke_with_body(std::string_view name, std::string payload_json, std::string body_key,
                        std::string body, const std::string& window_label, shell::Reply reply) override;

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

}  // namespace kl
