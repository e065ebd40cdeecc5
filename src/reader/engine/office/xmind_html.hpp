// XMind mind maps (the newer format, whose content is the JSON part content.json) as a
// read-only outline: each sheet's topics as nested lists, depth marked by a class. Layout,
// markers, notes, relationships and floating topics are not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"

namespace kl {

inline constexpr std::string_view kXmindNoContent =
    "xmind 缺少 content.json（旧版 XMind 格式暂不支持，请用新版另存）";
// "xmind content.json 解析失败：{}" with the JSON reader's text.
inline constexpr std::string_view kXmindParseFailed = "xmind content.json 解析失败：";
inline constexpr std::string_view kXmindEmpty = "xmind 没有可显示的内容";
// Arrays and objects nested deeper than this are refused before parsing.
inline constexpr std::size_t kXmindMaxDepth = 512;
// The office converters' HTML bound (kOfficeHtmlBudget).
inline constexpr std::size_t kXmindHtmlBudget = 64ULL * 1024 * 1024;

// The outline and whether it was cut: past `budget` bytes of HTML no further topic is written,
// the open lists are closed and the office converters' truncation note ends it.
struct XmindHtml {
  std::string html;
  bool truncated = false;
};

ReaderResult<XmindHtml> render_xmind_html(std::span<const std::uint8_t> bytes,
                                          std::size_t budget = kXmindHtmlBudget);
// The outline's HTML alone.
ReaderResult<std::string> render_xmind(std::span<const std::uint8_t> bytes);

// The outline of content.json's text (the package already opened and the part read).
ReaderResult<XmindHtml> render_xmind_json(std::string_view json,
                                          std::size_t budget = kXmindHtmlBudget);

}  // namespace kl
