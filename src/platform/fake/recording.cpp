/*
 * Implements test doubles that store calls in order under a mutex and hand out copies of the list.
 * The three shell-open methods share record, which also picks the preset error to return, while
 * the event sink only stores.
 */
#include "platform/fake/recording.hpp"

namespace kl {

std::expected<void, ShellOpenError> RecordingShellOpen::record(std::string kind, const std::string& target) {
  std::lock_guard lock(mutex_);
  // Stored before the failure checks, so a call that is made to fail still appears in calls().
  // kind is copied, not moved, because it is compared below.
  calls_.push_back(Call{kind, target});
  // The general failure comes first: with both errors set, show_item returns this one.
  if (failure_) return std::unexpected(*failure_);
  if (kind == "show" && show_failure_) return std::unexpected(*show_failure_);
  return {};
}

std::expected<void, ShellOpenError> RecordingShellOpen::open_path(const std::string& path) {
  return record("path", path);
}

std::expected<void, ShellOpenError> RecordingShellOpen::open_uri(const std::string& uri) {
  return record("uri", uri);
}

std::expected<void, ShellOpenError> RecordingShellOpen::show_item(const std::string& path) {
  return record("show", path);
}

void RecordingShellOpen::fail_show_with(ShellOpenError e) {
  std::lock_guard lock(mutex_);
  show_failure_ = std::move(e);
}

std::vector<RecordingShellOpen::Call> RecordingShellOpen::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingShellOpen::fail_with(ShellOpenError e) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(e);
}

void RecordingEventSink::emit(std::string_view name, std::string payload_json,
                              std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(name), std::move(payload_json), std::move(target)});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace kl
