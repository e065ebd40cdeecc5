// Records of the window layer: links between windows and the close watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kl {

// How a linked window follows its source: not at all, by line number, by scroll proportion.
enum class LinkMode : std::uint8_t { None = 0, Line = 1, Ratio = 2 };

std::string_view link_mode_name(LinkMode m);
std::optional<LinkMode> link_mode_from_name(std::string_view name);

// A link's kind has one value, "preview", and takes no storage.
inline constexpr std::string_view kLinkKindPreview = "preview";

struct WindowLink {
  std::string id;  // "link-" + 32 lower-case hexadecimal digits
  std::string sourceLabel;
  std::string targetLabel;
  LinkMode mode = LinkMode::None;
  std::optional<std::string> peerPath;
  std::optional<std::string> sourceTabId;
};

// {id, sourceLabel, targetLabel, kind, mode, peerPath, sourceTabId} in this order.
nlohmann::ordered_json window_link_to_json(const WindowLink& link);
// {"id": id}
nlohmann::ordered_json link_removed_payload(std::string_view id);

// A close that a window's page is carrying out; times on the monotonic clock.
struct ShutdownWatch {
  std::string label;
  std::chrono::steady_clock::time_point started;
  std::optional<std::chrono::steady_clock::time_point> heartbeat;
};

// The question asked when a close has had no heartbeat for too long.
inline constexpr std::string_view kCloseQuestionCaption = "Kestrolane —— 关闭没有响应";
// The body, the window's title in place of "{}".
std::string close_question_body(std::string_view title);

}  // namespace kl
