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

ReaderResult<std::string> render_xmind(std::span<const std::uint8_t> bytes);

// The outline of content.json's text (the package already opened and the part read).
ReaderResult<std::string> render_xmind_json(std::string_view json);

}  // namespace kl
