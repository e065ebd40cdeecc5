// The line index of a large text file: checkpoints (line number, byte offset where that line
// starts) every 1000 lines, the splitter of raw bytes into line spans, and the one-pass scan
// that builds the index in the background.
//
//   auto index = scan_line_index(probe, &cancel, [&](const IndexScanProgress& p) { ... });
//   auto [line, offset] = nearest_checkpoint(index->checkpoints, 123456);
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/file_fingerprint.hpp"

namespace kl {

struct ProbeFile;

// (line number, byte offset of the start of that line).
using LineCheckpoint = std::pair<std::uint64_t, std::uint64_t>;

// Immutable once built; shared by the cache and every reader that looked it up.
struct LineIndex {
  // (1, content start) first, then every line whose number is a multiple of 1000.
  std::vector<LineCheckpoint> checkpoints;
  // Every line feed, plus one when bytes follow the last one.
  std::uint64_t total_lines = 0;
};

inline constexpr std::uint64_t kCheckpointEvery = 1000;
// 16 bytes each: 16,000,000 bytes of checkpoints.
inline constexpr std::size_t kMaxCheckpoints = 1000000;
inline constexpr std::string_view kIndexBudgetText = "行索引超过 16 MiB 预算";
inline constexpr std::string_view kCancelledText = "操作已取消";

// A cancel flag shared with a background job; null for reads that cannot be cancelled.
using ReadCancel = const std::atomic<bool>*;
inline bool cancel_requested(ReadCancel f) {
  return f && f->load(std::memory_order_relaxed);
}

// A complete line inside a buffer: [start, end), end being the offset of its newline unit.
struct LineSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const LineSpan&) const = default;
};

// The complete lines of a buffer: a span ends at each newline unit (found in whole code units
// for width 2); a CR before the LF stays inside the span; bytes after the last newline form
// no span.
std::vector<LineSpan> split_line_spans(std::string_view buffer, std::string_view newline,
                                       int width);
void split_line_spans_into(std::string_view buffer, std::string_view newline, int width,
                           std::vector<LineSpan>& out);

// The checkpoint at `line`, else the last one before it; the first for an earlier line;
// (1, 0) for an empty list.
LineCheckpoint nearest_checkpoint(const std::vector<LineCheckpoint>& checkpoints,
                                  std::uint64_t line);

struct IndexScanProgress {
  std::uint64_t scanned_bytes = 0;  // from the content start to the end of the last line counted
  std::uint64_t lines = 0;
};

// Scans the probe's content once, in segments counted on the scan pool, through a second
// handle opened by the probe's path and proved to be the same version. Calls `progress` at most every 200 ms (none in
// the first 200 ms). Fails with kCancelledText (kind Interrupted) once the flag is seen,
// kIndexBudgetText past 1,000,000 checkpoints, "UTF-16 文件含不完整码元" for an odd UTF-16
// content, "文件已被外部程序修改" when the second handle is another version, or a read error.
// The caller proves the file unchanged afterwards.
std::expected<LineIndex, ProbeIoError> scan_line_index(
    const ProbeFile& probe, ReadCancel cancel,
    const std::function<void(const IndexScanProgress&)>& progress);

}  // namespace kl
