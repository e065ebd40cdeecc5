/*
 * Names link modes, builds the JSON for window links and words the question asked when a close
 * hangs.
 */
#include "models/window_records.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace kl {

namespace {
constexpr std::array<std::string_view, 3> kModeNames = {"none", "line", "ratio"};
}

// A value outside the table falls back to "none", while link_mode_from_name gives nullopt for an
// unknown name and leaves the choice to its caller.
std::string_view link_mode_name(LinkMode m) {
  const auto i = static_cast<std::size_t>(m);
  return i < kModeNames.size() ? kModeNames[i] : kModeNames[0];
}

std::optional<LinkMode> link_mode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<LinkMode>(i);
  return std::nullopt;
}

std::string close_question_body(std::string_view title) {
  std::string body = "「";
  body += title;
  body +=
      "」的关闭请求迟迟没有完成。\n\n可能是保存仍在进行，也可能是程序已失去响应。\n\n"
      "强制退出会立刻关闭程序：尚未保存的修改会丢失（自动保存的草稿副本会保留）。\n\n"
      "要强制退出吗？\n（选「否」继续等待；稍后再点一次关闭，会重新弹出本提示）";
  return body;
}

nlohmann::ordered_json window_link_to_json(const WindowLink& l) {
  using OJ = nlohmann::ordered_json;
  OJ j = OJ::object();
  j["id"] = l.id;
  j["sourceLabel"] = l.sourceLabel;
  j["targetLabel"] = l.targetLabel;
  j["kind"] = kLinkKindPreview;
  j["mode"] = link_mode_name(l.mode);
  // An absent path or tab id is written as null, so the object has the same seven keys for any
  // link.
  j["peerPath"] = l.peerPath ? OJ(*l.peerPath) : OJ(nullptr);
  j["sourceTabId"] = l.sourceTabId ? OJ(*l.sourceTabId) : OJ(nullptr);
  return j;
}

nlohmann::ordered_json link_removed_payload(std::string_view id) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  return j;
}

}  // namespace kl
