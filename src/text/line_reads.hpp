// Reading lines out of a large text file without loading it: runs of complete lines from a
// byte offset, windows of lines from a line number (from the nearest checkpoint of a line index
// when there is one), and the last lines of the file. Every read opens its own ProbeFile, stays
// inside an 8 MiB budget and ends by proving the file unchanged.
//
//   auto probe = open_probe_source(path, std::nullopt);
//   auto window = read_line_window(*probe, index.get(), 5000, 200);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "text/line_index.hpp"
#include "text/probe_file.hpp"

namespace kl {

// The most raw bytes gathered for one run of lines, and the most decoded text one read returns.
inline constexpr std::uint64_t kReadBudget = 8388608;
inline constexpr std::uint64_t kLineStep = 1048576;
inline constexpr std::string_view kReadBudgetText = "单行或返回文本超过 8 MiB 读取预算";
inline constexpr std::string_view kBadOffsetText = "读取偏移不在有效字符边界上";

// Opens the file for probing. With a requested encoding the probe takes it, and the mark is
// skipped only when it is that encoding's own ("切换编码失败：" + text when the head sample
// cannot be read again).
AppResult<ProbeFile> open_probe_source(const std::string& path,
                                       std::optional<TextEncoding> requested);

// `length` bytes from `offset` in reads of 64 KiB (fewer when the file ends first); fails with
// "操作已取消" once the flag is set.
std::expected<std::string, ProbeIoError> read_range_cancellable(const ProbeFile& probe,
                                                                std::uint64_t offset,
                                                                std::uint64_t length,
                                                                ReadCancel cancel);

struct LineChunk {
  std::string bytes;            // raw bytes from start_offset on
  std::vector<LineSpan> spans;  // the complete lines in `bytes`
  std::uint64_t start_offset = 0;
  std::uint64_t next_offset = 0;  // after the last span's newline, or the end of `bytes`
  bool at_eof = false;
};

// Every complete line inside the first 1 MiB from `offset` (more steps for a longer first line,
// up to 8 MiB). Fails with kBadOffsetText outside the content or inside a UTF-16 code unit,
// kReadBudgetText for a line over 8 MiB.
std::expected<LineChunk, ProbeIoError> read_lines_from(const ProbeFile& probe, std::uint64_t offset,
                                                       ReadCancel cancel);
// The same into `chunk`, whose buffers are reused: a scan of a whole file reads chunk after chunk
// without allocating and faulting in fresh memory for each.
std::expected<void, ProbeIoError> read_lines_into(const ProbeFile& probe, std::uint64_t offset,
                                                  ReadCancel cancel, LineChunk& chunk);

// The lines that start inside [from, to) of the content, whole: a segment of a file that is
// searched on its own, the file being cut into such segments end to end.
struct LineSegment {
  std::string bytes;          // the bytes read, from `offset` on
  std::size_t begin = 0;      // where the first line starts in `bytes`
  std::uint64_t offset = 0;   // the file offset of bytes[0]
  bool at_eof = false;        // the last line ends the file
  // The lines, each with its newline unit, the last perhaps without one at the end of the file.
  std::string_view lines() const { return std::string_view(bytes).substr(begin); }
};

// Reads the segment [from, to) (both at whole code units from the content start; `from_line`
// when a line is known to start at `from`, else the bytes before the first newline are another
// segment's). The last line is read on past `to` to its newline. Fails with kReadBudgetText for
// a line over 8 MiB, kCancelledText once the flag is set, or the read's error.
std::expected<void, ProbeIoError> read_line_segment(const ProbeFile& probe, std::uint64_t from,
                                                    std::uint64_t to, bool from_line,
                                                    ReadCancel cancel, LineSegment& out);

struct DecodedLine {
  std::string text;
  bool lossy = false;
};

// A line's bytes (never a mark) in the encoding: invalid sequences become U+FFFD and set lossy.
DecodedLine decode_chunk(std::string_view bytes, TextEncoding enc);
// The same, appended to `out`; returns whether it was lossy.
bool decode_chunk_append(std::string_view bytes, TextEncoding enc, std::string& out);

struct LineWindowRead {
  std::uint64_t start_line = 0;
  std::vector<std::string> lines;  // without the line feed; a CR before it stays
  std::uint64_t next_line = 0;
  bool at_eof = false;
  bool lossy = false;
};

// `count` lines from line `start` (1-based), scanning from the nearest checkpoint of `index`
// or from the content start.
std::expected<LineWindowRead, ProbeIoError> read_line_window(const ProbeFile& probe,
                                                             const LineIndex* index,
                                                             std::uint64_t start,
                                                             std::uint64_t count);

struct TailLines {
  std::vector<std::string> lines;
  bool lossy = false;
  // Fewer lines than asked because the last 8 MiB hold fewer complete lines.
  bool truncated = false;
};

// The last `n` lines, from a window of 1 MiB before the end that doubles up to 8 MiB. When even
// 8 MiB hold fewer than `n` lines, the lines that fit are returned with `truncated`; only a file
// whose last 8 MiB hold no whole line fails with kReadBudgetText.
std::expected<TailLines, ProbeIoError> read_tail_lines(const ProbeFile& probe, std::uint64_t n);

}  // namespace kl
