// The window of a large file that the editor holds: from a start line, at most a number of
// lines and of bytes of text, the CR of CR LF lines removed, with the byte range it covers and
// its dominant line ending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "models/text_records.hpp"
#include "text/line_index.hpp"
#include "text/probe_file.hpp"

namespace kl {

inline constexpr std::uint64_t kEditWindowMinBytes = 1024;
inline constexpr std::uint64_t kEditWindowMaxBytes = 8388608;
inline constexpr std::uint64_t kEditWindowDefaultLines = 5000;
inline constexpr std::uint64_t kEditWindowMaxLines = 50000;
inline constexpr std::string_view kTargetLineOutOfRangeText = "目标行超出文件范围";

struct EditWindowRead {
  EditWindow window;
  // Complete lines each followed by one LF (CR removed); a last line without a break as it is.
  std::string text;
};

// The window of an opened probe with its cached index (or none). Arguments are normalised
// here: start 0 or none is 1; lines 1 .. 50,000 (5,000 when none); max_bytes 1,024 ..
// 8,388,608 (8,388,608 when none). The window ends before a line that does not fit, also
// before one too long for any read (over 8 MiB), and says so with `truncated`. Errors:
// "读取窗口失败：" + the read's text (kind io, the range error included, and a line too long to
// read before the start line), or kind unsupported when the start line alone exceeds max_bytes.
AppResult<EditWindowRead> read_edit_window_from(const ProbeFile& probe, const LineIndex* index,
                                                std::optional<std::uint64_t> start_line,
                                                std::optional<std::uint64_t> lines,
                                                std::optional<std::uint64_t> max_bytes);

}  // namespace kl
