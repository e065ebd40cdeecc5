/*
 * Reads a file chunk by chunk from a checkpoint of the index, or from just after the mark without
 * one, and skips lines up to the start line. From there whole lines are decoded into one text
 * until the line limit, the byte budget or the end of the file stops it. The text gets plain LF
 * breaks, while the window's byte range stays in offsets of the undecoded file. With an index, a
 * start line past the end is refused at once; otherwise it shows only when the reading reaches the
 * end.
 */
#include "text/edit_window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/line_reads.hpp"

namespace kl {

namespace {

AppError window_error(std::string_view text) {
  return app_error(AppErrorKind::Io, std::string("读取窗口失败：").append(text));
}

// The read stopped at a line longer than the 8 MiB a read may gather.
bool over_read_budget(const ProbeIoError& e) {
  // Both kind and text must match, so other invalid-data errors still fail the read.
  return e.kind == ProbeIoKind::InvalidData && e.message == kReadBudgetText;
}

}  // namespace

AppResult<EditWindowRead> read_edit_window_from(const ProbeFile& probe, const LineIndex* index,
                                                std::optional<std::uint64_t> start_line,
                                                std::optional<std::uint64_t> lines,
                                                std::optional<std::uint64_t> max_bytes) {
  const std::uint64_t target = start_line.value_or(1) == 0 ? 1 : start_line.value_or(1);
  const std::uint64_t budget =
      std::clamp(max_bytes.value_or(kEditWindowMaxBytes), kEditWindowMinBytes, kEditWindowMaxBytes);
  const std::uint64_t limit =
      std::clamp(lines.value_or(kEditWindowDefaultLines), std::uint64_t{1}, kEditWindowMaxLines);
  const bool empty = probe.size == probe.bom_length;
  if ((empty && target != 1) || (index && target > std::max<std::uint64_t>(index->total_lines, 1)))
    return std::unexpected(window_error(kTargetLineOutOfRangeText));

  const NewlineUnit nl = newline_unit(probe.encoding);
  std::string_view cr_unit = "\r";
  // The length is given because the literal holds a zero byte, at which a plain conversion would
  // stop.
  if (probe.encoding == TextEncoding::Utf16Le) cr_unit = std::string_view("\r\0", 2);
  if (probe.encoding == TextEncoding::Utf16Be) cr_unit = std::string_view("\0\r", 2);

  auto [line, offset] =
      index ? nearest_checkpoint(index->checkpoints, target) : LineCheckpoint{1, probe.bom_length};
  EditWindowRead out;
  std::string& text = out.text;
  std::uint64_t taken = 0, lf_lines = 0, crlf_lines = 0;
  bool lossy = false, truncated = false, at_eof = false;
  std::optional<std::uint64_t> start_byte;
  std::uint64_t end_byte = offset;
  std::string decoded;
  bool stop = false;
  while (taken < limit && !stop) {
    auto chunk = read_lines_from(probe, offset, nullptr);
    // A line at or after the start that is too long for any read cannot fit the budget either:
    // the window ends before it, as before any line that does not fit. One before the start
    // cannot be stepped over, so the read fails.
    if (!chunk && line >= target && over_read_budget(chunk.error())) {
      truncated = true;
      break;
    }
    if (!chunk) return std::unexpected(window_error(chunk.error().message));
    const std::string_view bytes = chunk->bytes;
    for (const LineSpan& s : chunk->spans) {
      // Counts skipped lines too, so after the loop `line` is the number of the unterminated tail.
      if (line++ < target) continue;
      if (!start_byte) start_byte = chunk->start_offset + s.start;
      std::string_view body = bytes.substr(s.start, s.end - s.start);
      const bool crlf = body.size() >= cr_unit.size() && body.ends_with(cr_unit);
      if (crlf) body.remove_suffix(cr_unit.size());
      decoded.clear();
      lossy |= decode_chunk_append(body, probe.encoding, decoded);
      // Equality is refused to leave room for the LF: with a budget of 1024 and 1000 bytes held, a
      // line of 23 fits and one of 24 does not.
      if (text.size() + decoded.size() >= budget) {
        truncated = true;
        stop = true;
        break;
      }
      text += decoded;
      text += '\n';
      ++(crlf ? crlf_lines : lf_lines);
      end_byte = chunk->start_offset + s.end + nl.width;
      if (++taken == limit) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (!chunk->at_eof) {
      offset = chunk->next_offset;
      continue;
    }
    // A span ends before its line feed, so the tail starts one unit later: ab LF cd in UTF-8 has
    // the span 0 to 2 and its tail at 3.
    const std::size_t tail_from = chunk->spans.empty() ? 0 : chunk->spans.back().end + nl.width;
    if (tail_from >= bytes.size() || line < target) {
      at_eof = true;
      break;
    }
    if (taken == 0) start_byte = chunk->start_offset + tail_from;
    decoded.clear();
    lossy |= decode_chunk_append(bytes.substr(tail_from), probe.encoding, decoded);
    // The tail gets no LF, so it may fill the budget exactly.
    if (text.size() + decoded.size() > budget) {
      truncated = true;
    } else {
      text += decoded;
      ++taken;
      end_byte = probe.size;
      at_eof = true;
    }
    break;
  }
  if (taken == 0 && !truncated && !empty)
    return std::unexpected(window_error(kTargetLineOutOfRangeText));
  // Comes before the too-long error, so a changed file is reported as changed.
  if (auto r = check_file_unchanged(probe); !r)
    return std::unexpected(window_error(r.error().message));
  if (taken == 0 && truncated)
    return std::unexpected(app_error(
        AppErrorKind::Unsupported,
        fmt::format("第 {} 行起的内容太长（单行超过 {} MB），无法分块显示；请用探查器查看", target,
                    budget / 1048576)));
  EditWindow& w = out.window;
  w.start_line = target;
  w.line_count = taken;
  if (index) w.total_lines = index->total_lines;
  w.start_byte = start_byte.value_or(probe.bom_length);
  // Nothing taken here means an empty file, and the range collapses to its start.
  w.end_byte = taken > 0 ? std::max(end_byte, w.start_byte) : w.start_byte;
  w.file_size = probe.size;
  // The line limit can stop the loop right at the last line, before at_eof is set; comparing
  // offsets catches that.
  w.at_eof = at_eof || w.end_byte == probe.size;
  // A tie, including a window without breaks, counts as LF.
  w.eol = crlf_lines > lf_lines ? LineEnding::Crlf : LineEnding::Lf;
  w.encoding = probe.encoding;
  w.lossy = lossy;
  w.truncated = truncated;
  return out;
}

}  // namespace kl
