// Links between windows: the list lives in the application state, the pages follow each other
// by their own events; each change is announced to the link's two windows.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/ids.hpp"
#include "commands/window/window_commands.hpp"
#include "platform/window_host.hpp"

namespace kl {

namespace {

constexpr std::string_view kSelfLink = "不能把窗口和它自己配对";
constexpr std::string_view kNoTarget = "目标窗口不存在";
constexpr std::string_view kLinkGone = "这条联动关系已经不在了（窗口可能已经关掉了）";

// Compact text for replies and events alike. Titles and paths may hold invalid UTF-8, which is
// replaced here where the default mode would throw.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Without a host the event is dropped. Delivery does not affect the command's answer, since the
// change to the list has been made by then.
void send_to(WindowHost* host, const std::string& label, std::string_view event, const std::string& payload) {
  if (host) host->emit_to(label, event, payload);
}

// Checks the pair, stores the link, then announces it. The reply and both events carry the same
// text, so the caller and the two windows see identical data.
CommandOutcome create_link(CommandCall& call) {
  const auto& source = call.args.get<std::string>("sourceLabel");
  const auto& target = call.args.get<std::string>("targetLabel");
  if (source == target) return fail_app(app_error(AppErrorKind::Invalid, std::string(kSelfLink)));
  WindowHost* host = call.state.windows();
  if (!host || !host->has_window(target))
    return fail_app(app_error(AppErrorKind::NotFound, std::string(kNoTarget)));
  WindowLink link;
  link.id = "link-" + format_hex_id();
  link.sourceLabel = source;
  link.targetLabel = target;
  // An unknown mode name is not an error: the link is made with mode None.
  link.mode = link_mode_from_name(call.args.get<std::string>("mode")).value_or(LinkMode::None);
  if (const auto* p = call.args.opt<std::string>("peerPath")) link.peerPath = *p;
  if (const auto* t = call.args.opt<std::string>("sourceTabId")) link.sourceTabId = *t;
  // Stored before the events go out, so a page that asks for the links on hearing of a new one
  // finds it in the list. If storing fails, nothing is announced.
  if (auto stored = call.state.links.with([&](std::vector<WindowLink>& v) { v.push_back(link); }); !stored)
    return fail_app(stored.error());
  const std::string payload = dump(window_link_to_json(link));
  send_to(host, target, "sm://link-created", payload);
  send_to(host, source, "sm://link-created", payload);
  return reply_raw(payload);
}

// Finds links in which the window takes part on either side, in the order they were created.
CommandOutcome list_links(CommandCall& call) {
  const auto& label = call.args.get<std::string>("label");
  // Matches are copied out because the list may be used only inside the callback; the JSON is
  // built from the copies.
  auto found = call.state.links.with([&](std::vector<WindowLink>& v) {
    std::vector<WindowLink> out;
    for (const auto& l : v)
      if (l.sourceLabel == label || l.targetLabel == label) out.push_back(l);
    return out;
  });
  if (!found) return fail_app(found.error());
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& l : *found) arr.push_back(window_link_to_json(l));
  return reply_raw(dump(arr));
}

CommandOutcome remove_link(CommandCall& call) {
  const auto& id = call.args.get<std::string>("id");
  // The copy is taken before the erase because the events below need the labels of a link that is
  // then no longer in the list. An outer failure means the list could not be reached, an empty
  // inner value that no link has this id.
  auto copy = call.state.links.with([&](std::vector<WindowLink>& v) -> std::optional<WindowLink> {
    auto it = std::find_if(v.begin(), v.end(), [&](const WindowLink& l) { return l.id == id; });
    if (it == v.end()) return std::nullopt;
    return *it;
  });
  if (!copy) return fail_app(copy.error());
  auto removed = call.state.links.with(
      [&](std::vector<WindowLink>& v) { std::erase_if(v, [&](const WindowLink& l) { return l.id == id; }); });
  if (!removed) return fail_app(removed.error());
  // Removing a link that is already gone succeeds silently, so both windows may ask for the same
  // removal. No event is sent in that case.
  if (!*copy) return reply_null();
  WindowHost* host = call.state.windows();
  const std::string payload = dump(link_removed_payload(id));
  send_to(host, (*copy)->sourceLabel, "sm://link-removed", payload);
  send_to(host, (*copy)->targetLabel, "sm://link-removed", payload);
  return reply_null();
}

CommandOutcome update_link_mode(CommandCall& call) {
  const auto& id = call.args.get<std::string>("id");
  const LinkMode mode = link_mode_from_name(call.args.get<std::string>("mode")).value_or(LinkMode::None);
  // The mode is set and the link copied in one callback, so the payload describes exactly what was
  // stored. An unknown mode name sets None, as when creating.
  auto changed = call.state.links.with([&](std::vector<WindowLink>& v) -> std::optional<WindowLink> {
    auto it = std::find_if(v.begin(), v.end(), [&](const WindowLink& l) { return l.id == id; });
    if (it == v.end()) return std::nullopt;
    it->mode = mode;
    return *it;
  });
  if (!changed) return fail_app(changed.error());
  // In contrast to removal, a missing link is a failure here: the caller expects the changed link
  // back and there is none.
  if (!*changed) return fail_app(app_error(AppErrorKind::NotFound, std::string(kLinkGone)));
  WindowHost* host = call.state.windows();
  const std::string payload = dump(window_link_to_json(**changed));
  send_to(host, (*changed)->sourceLabel, "sm://link-updated", payload);
  send_to(host, (*changed)->targetLabel, "sm://link-updated", payload);
  return reply_raw(payload);
}

CommandOutcome list_windows(CommandCall& call) {
  std::vector<WindowSummary> all;
  // With no host the list stays empty and the answer is an empty array, not a failure.
  if (WindowHost* host = call.state.windows()) all = host->windows();
  // Sorted so the answer does not depend on the host's order. Labels compare as text, so one
  // ending in 10 comes before the same one ending in 2.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& w : all) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["label"] = w.label;
    j["title"] = w.title;
    arr.push_back(std::move(j));
  }
  return reply_raw(dump(arr));
}

}  // namespace

void register_link_commands(CommandRegistry& registry) {
  registry.add("create_link", create_link);
  registry.add("list_links", list_links);
  registry.add("remove_link", remove_link);
  registry.add("update_link_mode", update_link_mode);
  registry.add("list_windows", list_windows);
}

}  // namespace kl
