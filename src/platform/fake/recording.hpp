// Test doubles of the platform interfaces: they record every call and answer what the
// test told them to.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_sink.hpp"
#include "platform/shell_open.hpp"

namespace kl {

class RecordingShellOpen final : public ShellOpen {
 public:
  struct Call {
    std::string kind;  // "path", "uri" or "show"
    std::string target;
  };
  std::expected<void, ShellOpenError> open_path(const std::string& path) override;
  std::expected<void, ShellOpenError> open_uri(const std::string& uri) override;
  std::expected<void, ShellOpenError> show_item(const std::string& path) override;

  std::vector<Call> calls() const;
  // Every later call fails with this error.
  void fail_with(ShellOpenError e);
  // Later show_item calls fail with this error (as without a file manager on the bus).
  void fail_show_with(ShellOpenError e);

 private:
  std::expected<void, ShellOpenError> record(std::string kind, const std::string& target);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<ShellOpenError> failure_;
  std::optional<ShellOpenError> show_failure_;
};

class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    std::optional<std::string> target;
  };
  void emit(std::string_view name, std::string payload_json,
            std::optional<std::string> target = std::nullopt) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kl
