// Texts handed to a page as bytes over the `tl` scheme instead of inside a command's JSON
// answer. The command leaves the decoded UTF-8 text here and answers a short random handle;
// the page fetches tl://localhost/text/{handle} once. A handle is good for one fetch, only
// from the window whose command made it, and only for a short while; the tab's close or
// the window's end releases it earlier.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kl {

// Where a handle's bytes are fetched: kTextHandoffPath + handle on the `tl` scheme
// (tl://localhost/, the reader protocol's kTlBase).
inline constexpr std::string_view kTextHandoffPath = "/text/";
inline constexpr std::string_view kTextHandoffBase = "tl://localhost/text/";

class TextHandoff {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A handle not fetched within this time is released.
  static constexpr std::chrono::seconds kLifetime{60};
  // Texts below this many bytes stay inside the JSON answer: one round trip is cheaper than
  // two for them (measured: at 1 MiB the answer is faster, at 4 MiB the handle).
  static constexpr std::uint64_t kDefaultMinBytes = 2'097'152;

  explicit TextHandoff(Clock clock = {});
  // Tests move time on; set before any other use.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // Whether commands hand texts over at all: only while pages run in the program's own
  // windows (never for klctl or the command tests, whose callers read the JSON answer).
  void set_enabled(bool on) { enabled_ = on; }
  // Whether a text of `bytes` bytes, asked for by `window`, goes through a handle.
  bool wanted(std::uint64_t bytes, std::string_view window) const {
    return enabled_ && !window.empty() && bytes >= min_bytes_;
  }
  void set_min_bytes(std::uint64_t n) { min_bytes_ = n; }

  // What becomes of a text whose handle expires unfetched (a text taken out of the tab store
  // goes back there, so a failed fetch loses nothing).
  using Unclaimed = std::function<void(std::string text)>;

  // Keeps `text` for one fetch by `window` and answers its handle (32 random hexadecimal
  // digits). `tab` (may be empty) lets the tab's close release it.
  std::string offer(std::string window, std::string tab, std::string text,
                    Unclaimed unclaimed = {});

  // Releases the expired handles now (every offer and claim does it too).
  void sweep();

  // The text of `handle` when `window` made it and it has not expired; the handle is gone
  // afterwards. A handle of another window is left as it is.
  std::optional<std::string> claim(std::string_view handle, std::string_view window);

  // Releases every handle of the tab, or of the window.
  void release_tab(std::string_view tab);
  void release_window(std::string_view window);

  std::size_t size() const;
  std::uint64_t held_bytes() const;

 private:
  struct Entry {
    std::string window;
    std::string tab;
    std::string text;
    std::chrono::steady_clock::time_point deadline;
    Unclaimed unclaimed;
  };
  std::chrono::steady_clock::time_point now() const;
  // The caller holds mu_; the expired entries that want their text back are moved to `out`.
  void sweep_locked(std::chrono::steady_clock::time_point now, std::vector<Entry>& out);
  static void give_back(std::vector<Entry>& expired);

  Clock clock_;
  std::atomic<bool> enabled_{false};
  std::uint64_t min_bytes_ = kDefaultMinBytes;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The answer to a fetch of the scheme's text path: the status and, for 200, the text.
struct TextHandoffReply {
  int status = 404;
  std::string body;
};

// What a command answers in place of a handed-over text:
// {"url":"tl://localhost/text/{handle}","length":{bytes},"encoding":"utf-8"}.
std::string text_ref_json(std::string_view handle, std::uint64_t length);

// Serves `path` ("/text/{handle}", already without query) for the view of `window`. Every
// refusal (unknown, stale, used, another window's, malformed) is the same 404.
TextHandoffReply serve_text_handoff(TextHandoff& store, std::string_view path,
                                    std::string_view window);

}  // namespace kl
