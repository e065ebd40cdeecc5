// The tab content store's commands. All run at once on the bridge and never touch the disk.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/json_text.hpp"
#include "commands/edit/edit_commands.hpp"

namespace kl {

namespace {

constexpr std::string_view kNoResidentContent = "找不到该标签的驻留内容";

SizeTier tier_for_bytes(std::uint64_t bytes, const TierLimits& limits) {
  if (bytes <= limits.normalMaxBytes) return SizeTier::Normal;
  if (bytes <= limits.largeMaxBytes) return SizeTier::Large;
  return SizeTier::Huge;
}

std::optional<std::string> optional_path(CommandCall& call) {
  const std::string* p = call.args.opt<std::string>("path");
  return p ? std::optional<std::string>(*p) : std::nullopt;
}

TextEncoding encoding_arg(CommandCall& call) {
  return *text_encoding_from_string(call.args.get<std::string>("encoding"));
}

CommandOutcome sync_tab_content(CommandCall& call) {
  const std::string id = call.args.get<std::string>("tabId");
  std::string content = call.args.take<std::string>("content");
  auto r = call.state.tabs.with([&](TabMap& tabs) {
    if (get_tab_entry(tabs, id)) {
      // Path and encoding only seed a new entry; the tier stays as first decided.
      replace_tab_text(tabs, id, std::move(content));
      return;
    }
    // Lock order: the tab store, then the settings store.
    const TierLimits limits = current_tier_limits(call.state);
    const std::uint64_t size = content.size();
    insert_tab_entry(tabs, id, TabContent{std::move(content), optional_path(call), encoding_arg(call), size,
                                          tier_for_bytes(size, limits)});
  });
  if (!r) return fail_app(r.error());
  return reply_null();
}

// The text as a JSON string answer, escaped straight from the store's copy or the taken text.
CommandOutcome text_reply(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  append_json_string(out, text);
  return reply_raw(std::move(out));
}

// A large text asked for by a page is handed over by handle ({"contentRef": ...}); any other
// goes as a JSON string.
CommandOutcome text_answer(CommandCall& call, const std::string& tab, std::string text,
                           TextHandoff::Unclaimed unclaimed = {}) {
  TextHandoff& handoff = call.state.text_handoff;
  if (!handoff.wanted(text.size(), call.ctx.window_label)) return text_reply(text);
  const std::uint64_t length = text.size();
  const std::string handle =
      handoff.offer(call.ctx.window_label, tab, std::move(text), std::move(unclaimed));
  return reply_raw(R"({"contentRef":)" + text_ref_json(handle, length) + "}");
}

CommandOutcome take_tab_content(CommandCall& call) {
  const std::string& id = call.args.get<std::string>("tabId");
  // A text taken earlier whose fetch never came is back in the store by now.
  call.state.text_handoff.sweep();
  auto removed = call.state.tabs.with([&](TabMap& tabs) { return remove_tab_entry(tabs, id); });
  if (!removed) return fail_app(removed.error());
  if (!*removed) return fail_app(app_error(AppErrorKind::NotFound, std::string(kNoResidentContent)));
  // Unfetched, the text goes back to the store (unless the tab has a newer one by then), so a
  // failed fetch leaves it parked instead of losing it.
  TabContent meta = std::move(**removed);
  std::string text = std::move(meta.content);
  AppState& state = call.state;
  auto unclaimed = [&state, id, meta = std::move(meta)](std::string back) mutable {
    (void)state.tabs.with([&](TabMap& tabs) {
      if (get_tab_entry(tabs, id)) return;
      meta.content = std::move(back);
      insert_tab_entry(tabs, id, std::move(meta));
    });
  };
  return text_answer(call, id, std::move(text), std::move(unclaimed));
}

CommandOutcome peek_tab_content(CommandCall& call) {
  const std::string& id = call.args.get<std::string>("tabId");
  // Under the lock the text is either escaped into the answer or, when it goes by handle,
  // copied out: that is the one copy a peek makes.
  struct Peeked {
    bool by_handle = false;
    std::string text;  // the JSON answer, or the text to hand over
  };
  auto peeked = call.state.tabs.with([&](TabMap& tabs) -> std::optional<Peeked> {
    const TabContent* entry = get_tab_entry(tabs, id);
    if (!entry) return std::nullopt;
    if (call.state.text_handoff.wanted(entry->content.size(), call.ctx.window_label))
      return Peeked{true, entry->content};
    return Peeked{false, *text_reply(entry->content)};
  });
  if (!peeked) return fail_app(peeked.error());
  if (!*peeked) return fail_app(app_error(AppErrorKind::NotFound, std::string(kNoResidentContent)));
  if (!(*peeked)->by_handle) return reply_raw(std::move((*peeked)->text));
  return text_answer(call, id, std::move((*peeked)->text));
}

CommandOutcome update_tab_meta(CommandCall& call) {
  const std::string& id = call.args.get<std::string>("tabId");
  const std::uint64_t size = call.args.get<std::uint64_t>("size");
  auto r = call.state.tabs.with([&](TabMap& tabs) {
    TabContent* entry = get_tab_entry(tabs, id);
    if (!entry) return;
    entry->path = optional_path(call);
    entry->encoding = encoding_arg(call);
    entry->size = size;
  });
  if (!r) return fail_app(r.error());
  return reply_null();
}

CommandOutcome drop_tab(CommandCall& call) {
  const std::string& id = call.args.get<std::string>("tabId");
  auto removed = call.state.tabs.with([&](TabMap& tabs) { return remove_tab_entry(tabs, id); });
  if (!removed) return fail_app(removed.error());
  call.state.text_handoff.release_tab(id);
  // The removed text is released here, after the lock.
  return reply_null();
}

}  // namespace

void register_edit_commands(CommandRegistry& r) {
  r.add("sync_tab_content", sync_tab_content);
  r.add("take_tab_content", take_tab_content);
  r.add("peek_tab_content", peek_tab_content);
  r.add("update_tab_meta", update_tab_meta);
  r.add("drop_tab", drop_tab);
}

}  // namespace kl
