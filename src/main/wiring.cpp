#include "main/wiring.hpp"

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/register_all.hpp"
#include "platform/shell/trace.hpp"

namespace kl {

void register_commands(CommandRegistry& registry, std::optional<std::string> webkit_version) {
  // Every area's commands (AppState's reader core is set before this), then what only the
  // desktop module knows.
  register_all_commands(registry);
  register_runtime_commands(registry, std::move(webkit_version));
}

void register_runtime_commands(CommandRegistry& registry, std::optional<std::string> webkit_version) {
  registry.add("get_webview2_info", [version = std::move(webkit_version)](CommandCall&) -> CommandOutcome {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["available"] = version.has_value();
    r["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
    return reply_json(r);
  });
}

void DispatcherCommands::invoke(std::string_view name, std::string payload_json,
                                const std::string& window_label, shell::Reply reply) {
  // The page's ready signal marks the first paint in the start-up trace.
  if (name == "core_mark_ready") shell::trace_startup("first paint");
  // The shell leaves room for the JSON parser's padding, so a long argument is parsed where
  // it lies; otherwise it is copied with that room.
  if (payload_json.capacity() - payload_json.size() < kJsonParsePadding) {
    std::string padded;
    padded.reserve(payload_json.size() + kJsonParsePadding);
    padded.append(payload_json);
    payload_json = std::move(padded);
  }
  dispatcher_.call(name, Payload::json(std::move(payload_json)), CallContext{window_label},
                   [reply = std::move(reply)](Reply r) { reply(r.ok, std::move(r.json)); });
}

void DispatcherCommands::invoke_with_body(std::string_view name, std::string payload_json,
                                          std::string body_key, std::string body,
                                          const std::string& window_label, shell::Reply reply) {
  dispatcher_.call(name, Payload::json_with_body(std::move(payload_json), std::move(body_key), std::move(body)),
                   CallContext{window_label},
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

}  // namespace kl
