#include "main/wiring.hpp"

#include <nlohmann/json.hpp>

#include "app/app_commands.hpp"
#include "app/command.hpp"
#include "commands/reader/reader_commands.hpp"
#include "platform/shell/desktop_theme.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/webview_runtime.hpp"

namespace kl {

void register_commands(CommandRegistry& registry) {
  // ---- Every area's commands are registered here, once, before the first call. ----
  register_app_commands(registry);
  register_runtime_commands(registry);
  register_reader_commands(registry);  // AppState's reader core is set before this
}

void register_runtime_commands(CommandRegistry& registry) {
  registry.add("get_webview2_info", [](CommandCall&) -> CommandOutcome {
    auto info = shell::check_webview_runtime();
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["available"] = info.available;
    r["version"] = info.version ? nlohmann::ordered_json(*info.version) : nlohmann::ordered_json(nullptr);
    return reply_json(r);
  });
}

void DispatcherCommands::invoke(std::string_view name, const std::string& payload_json,
                                const std::string& window_label, shell::Reply reply) {
  // The page's ready signal marks the first paint in the start-up trace.
  if (name == "core_mark_ready") shell::trace_startup("first paint");
  dispatcher_.call(name, Payload::json(payload_json), CallContext{window_label},
                   [reply = std::move(reply)](Reply r) { reply(r.ok, std::move(r.json)); });
}

void ShellEventSink::attach(shell::EventEmitter* emitter) {
  std::lock_guard lock(mu_);
  emitter_ = emitter;
}

void ShellEventSink::emit(std::string_view name, std::string payload_json,
                          std::optional<std::string> target) {
  if (payload_json.empty()) payload_json = "null";
  // The shell only queues the event to the main loop, so holding the lock here is short.
  std::lock_guard lock(mu_);
  if (!emitter_) return;
  if (target) emitter_->emit_to(*target, name, std::move(payload_json));
  else emitter_->emit(name, std::move(payload_json));
}

bool ShellWindowsAdapter::has_window(const std::string& label) const { return shell_.has_window(label); }
std::vector<std::string> ShellWindowsAdapter::labels() const { return shell_.labels(); }
void ShellWindowsAdapter::show(const std::string& label) { shell_.show(label); }
void ShellWindowsAdapter::destroy(const std::string& label) { shell_.destroy(label); }
void ShellWindowsAdapter::apply_theme(const std::string& label, bool dark) { shell_.apply_theme(label, dark); }
bool ShellWindowsAdapter::system_prefers_dark() const { return shell::system_prefers_dark(); }
void ShellWindowsAdapter::restore_geometry(const std::string& label, const shell::WindowState& s) {
  shell_.restore_geometry(label, s);
}
void ShellWindowsAdapter::emit(std::string_view event, std::string payload_json) {
  shell_.emit(event, std::move(payload_json));
}
void ShellWindowsAdapter::exit(int code) {
  shell::run_on_main([&shell = shell_, code] { shell.quit(code); });
}

}  // namespace kl
