/*
 * Holds texts under one-time handles until the right window fetches them, the tab or window is
 * released, or their time runs out. No timer runs here: expired entries leave when sweep, offer or
 * claim is called. Those three collect expired entries under the lock and run their callbacks
 * after letting it go. The request path ends in claim, which hands a text out once.
 */
#include "app/text_handoff.hpp"

#include <algorithm>

#include "base/ids.hpp"

namespace kl {

TextHandoff::TextHandoff(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point TextHandoff::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The caller must hold `mu_`. An entry whose deadline equals `t` counts as expired; one without a
// callback is dropped along with its text.
void TextHandoff::sweep_locked(std::chrono::steady_clock::time_point t, std::vector<Entry>& out) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.deadline > t) {
      ++it;
      continue;
    }
    if (it->second.unclaimed) out.push_back(std::move(it->second));
    it = entries_.erase(it);
  }
}

// Call without holding `mu_`, so that a callback may use the store again. Each entry here has a
// callback, since sweep_locked passes on no others.
void TextHandoff::give_back(std::vector<Entry>& expired) {
  for (Entry& e : expired) e.unclaimed(std::move(e.text));
}

void TextHandoff::sweep() {
  std::vector<Entry> expired;
  {
    std::lock_guard lock(mu_);
    sweep_locked(now(), expired);
  }
  give_back(expired);
}

std::string TextHandoff::offer(std::string window, std::string tab, std::string text,
                               Unclaimed unclaimed) {
  const auto t = now();
  std::string handle = format_hex_id();
  std::vector<Entry> expired;
  {
    std::lock_guard lock(mu_);
    sweep_locked(t, expired);
    entries_.insert_or_assign(handle, Entry{std::move(window), std::move(tab), std::move(text),
                                            t + kLifetime, std::move(unclaimed)});
  }
  give_back(expired);
  return handle;
}

std::optional<std::string> TextHandoff::claim(std::string_view handle, std::string_view window) {
  std::vector<Entry> expired;
  std::optional<std::string> text;
  {
    std::lock_guard lock(mu_);
    sweep_locked(now(), expired);
    auto it = entries_.find(std::string(handle));
    // A wrong window gets nothing and leaves the entry in place, so the window it was offered to
    // can still claim it.
    if (it != entries_.end() && it->second.window == window) {
      text = std::move(it->second.text);
      entries_.erase(it);
    }
  }
  give_back(expired);
  return text;
}

// Drops the texts without running their callbacks, unlike expiry. An empty name is ignored, as it
// would match every entry offered without a tab.
void TextHandoff::release_tab(std::string_view tab) {
  if (tab.empty()) return;
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [tab](const auto& kv) { return kv.second.tab == tab; });
}

void TextHandoff::release_window(std::string_view window) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [window](const auto& kv) { return kv.second.window == window; });
}

// Expired entries still count until a sweep removes them.
std::size_t TextHandoff::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::uint64_t TextHandoff::held_bytes() const {
  std::lock_guard lock(mu_);
  std::uint64_t n = 0;
  for (const auto& [_, e] : entries_) n += e.text.size();
  return n;
}

// The handle goes in unescaped, so it must hold no quotes or backslashes.
std::string text_ref_json(std::string_view handle, std::uint64_t length) {
  std::string out = R"({"url":")";
  out += kTextHandoffBase;
  out += handle;
  out += R"(","length":)";
  out += std::to_string(length);
  out += R"(,"encoding":"utf-8"})";
  return out;
}

// Every refusal gives the same default reply, whether the path, the window or the handle was at
// fault. The shape is checked before claim, because a successful claim uses up the entry.
TextHandoffReply serve_text_handoff(TextHandoff& store, std::string_view path,
                                    std::string_view window) {
  if (!path.starts_with(kTextHandoffPath)) return {};
  const std::string_view handle = path.substr(kTextHandoffPath.size());
  const bool well_formed = handle.size() == 32 && std::ranges::all_of(handle, [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
  if (!well_formed || window.empty()) return {};
  auto text = store.claim(handle, window);
  if (!text) return {};
  return TextHandoffReply{200, std::move(*text)};
}

}  // namespace kl
