// Events from the back end to the pages ("sm://...", "reader://progress-changed").
// The desktop shell implements it by queuing each event to the main loop and running the
// page-side dispatcher of every (or of the target) window; klctl prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kl {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON text. No target: every window; else the window with
  // that label only. Callable from any thread, never blocks on a window, holds no lock
  // of the caller (callers emit after releasing their stores).
  virtual void emit(std::string_view name, std::string payload_json,
                    std::optional<std::string> target = std::nullopt) = 0;
};

// Drops every event: for processes without pages.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string, std::optional<std::string>) override {}
};

}  // namespace kl
