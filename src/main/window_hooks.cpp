/*
 * Turns a close request into an armed watch, and a window's destruction into the removal of
 * whatever the state holds under its label. The exit check comes last, after links are dropped and
 * announced.
 */
#include "main/window_hooks.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "platform/window_host.hpp"
#include "services/shutdown_watchdog.hpp"

namespace kl {

bool is_popout_label(std::string_view label) { return label.starts_with("popout-"); }

namespace {

void on_close_requested(AppState& state, ShutdownWatchdogs* watchdogs, const std::string& label) {
  if (!arm_close_watch(state.shutdown, label, std::chrono::steady_clock::now())) return;
  if (watchdogs) watchdogs->start(label);
}

void on_destroyed(AppState& state, WindowHost& windows, const std::string& label) {
  state.text_handoff.release_window(label);
  if (label == "main") {
    if (windows.has_window("snapbar")) windows.destroy("snapbar");
  } else if (is_popout_label(label)) {
    // The payload is released after the lock.
    auto removed = state.popouts.with([&](auto& payloads) {
      // Extracting unlinks the node without destroying the payload, which then moves out through
      // the return value. A label with no payload gives an empty node and an empty optional.
      auto node = payloads.extract(label);
      return node.empty() ? std::optional<PopoutPayload>() : std::optional(std::move(node.mapped()));
    });
  }

  auto ids = state.links.with([&](std::vector<WindowLink>& links) {
    std::vector<std::string> gone;
    // The predicate also collects the ids, which works because it runs exactly once per link.
    // Destroying "popout-1" with links main to popout-1 and main to popout-2 removes and reports
    // just the first.
    std::erase_if(links, [&](const WindowLink& l) {
      if (l.sourceLabel != label && l.targetLabel != label) return false;
      gone.push_back(l.id);
      return true;
    });
    return gone;
  });
  if (ids) {
    for (const auto& id : *ids)
      windows.emit("sm://link-removed", link_removed_payload(id).dump());
  }

  // The destroyed window is skipped by label, so it cannot keep the loop running if the host still
  // lists it. With "main" and "popout-1" open, destroying "main" returns here; destroying
  // "popout-1" afterwards reaches the exit.
  for (const auto& w : windows.windows())
    if (w.label != label && w.label != "snapbar") return;
  windows.exit(0);
}

}  // namespace

void on_window_event(AppState& state, WindowHost& windows, ShutdownWatchdogs* watchdogs,
                     const std::string& label, WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested: return on_close_requested(state, watchdogs, label);
    case WindowEventKind::Destroyed: return on_destroyed(state, windows, label);
  }
}

}  // namespace kl
