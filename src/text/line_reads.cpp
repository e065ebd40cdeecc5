/*
 * Reads raw bytes of a probed file, cuts them at newline units and only then decodes, so spans and
 * offsets stay positions in the file. read_line_window follows next_offset from chunk to chunk of
 * read_lines_into, counting lines until it reaches the wanted ones, while read_tail_lines splits a
 * growing window that ends at the end of the file. read_line_segment serves scans that cut a file
 * into ranges and gives a line to the range in which it starts. The window and tail readers end
 * with check_file_unchanged; the range, chunk and segment readers do not call it themselves.
 */
#include "text/line_reads.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_helpers.hpp"
#include "text/encoding.hpp"
#include "text/gb18030.hpp"
#include "text/utf8_validate.hpp"
#include "text/web_encoding.hpp"

namespace kl {

namespace {

// Caps a single pread in pread_fully, so the cancel flag is looked at again after at most 64 KiB.
constexpr std::uint64_t kRangePiece = 65536;

ProbeIoError budget_error() {
  return probe_io_error(ProbeIoKind::InvalidData, std::string(kReadBudgetText));
}
ProbeIoError cancelled_error() {
  return probe_io_error(ProbeIoKind::Interrupted, std::string(kCancelledText));
}

bool is_utf16(TextEncoding e) {
  return e == TextEncoding::Utf16Le || e == TextEncoding::Utf16Be;
}

}  // namespace

AppResult<ProbeFile> open_probe_source(const std::string& path,
                                       std::optional<TextEncoding> requested) {
  auto probe = open_probe_file(to_long_path(path).path);
  if (!probe) return std::unexpected(probe.error());
  // scan_line_index later opens its second handle from this path, so the probe has to carry the
  // same long form that was opened here.
  probe->path = to_long_path(path).path;
  if (!requested) return probe;
  probe->encoding = *requested;
  auto head = read_head_sample(probe->file.get(), probe->size);
  if (!head) return std::unexpected(io_error_with_context("切换编码失败：", head.error()));
  auto bom = sniff_bom(*head);
  // With zero here, a mark of another encoding counts as content: offsets start at byte 0 and its
  // bytes are decoded with the first line.
  probe->bom_length = (bom && bom->encoding == *requested) ? bom->length : 0;
  return probe;
}

namespace {

// Reads up to `length` bytes at `offset` into `dst`; the count read (short only at the end).
std::expected<std::uint64_t, ProbeIoError> pread_fully(const ProbeFile& probe, std::uint64_t offset,
                                                       char* dst, std::uint64_t length,
                                                       ReadCancel cancel) {
  // pread takes its offset as an argument and leaves the handle's position alone, so the reads of
  // one probe do not depend on their order. An interrupted call goes round again through the
  // cancel check.
  std::uint64_t filled = 0;
  while (filled < length) {
    if (cancel_requested(cancel)) return std::unexpected(cancelled_error());
    const auto want = static_cast<std::size_t>(std::min(kRangePiece, length - filled));
    const ssize_t got =
        ::pread(probe.file.get(), dst + filled, want, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_io_error(errno));
    }
    // The end of the file is no error here; the caller compares the returned count with what it
    // asked for.
    if (got == 0) break;
    filled += static_cast<std::uint64_t>(got);
  }
  return filled;
}

}  // namespace

std::expected<std::string, ProbeIoError> read_range_cancellable(const ProbeFile& probe,
                                                                std::uint64_t offset,
                                                                std::uint64_t length,
                                                                ReadCancel cancel) {
  std::string out;
  // The full length is allocated before the first read, so the caller has to bound it;
  // read_tail_lines never asks for more than kReadBudget.
  out.resize(static_cast<std::size_t>(length));
  auto filled = pread_fully(probe, offset, out.data(), length, cancel);
  if (!filled) return std::unexpected(filled.error());
  // Drops the zero bytes left over when the file ended early.
  out.resize(static_cast<std::size_t>(*filled));
  return out;
}

std::expected<LineChunk, ProbeIoError> read_lines_from(const ProbeFile& probe, std::uint64_t a,
                                                       ReadCancel cancel) {
  LineChunk chunk;
  if (auto r = read_lines_into(probe, a, cancel, chunk); !r) return std::unexpected(r.error());
  return chunk;
}

std::expected<void, ProbeIoError> read_lines_into(const ProbeFile& probe, std::uint64_t a,
                                                  ReadCancel cancel, LineChunk& chunk) {
  const NewlineUnit nl = newline_unit(probe.encoding);
  // An offset equal to the file size is accepted and gives an empty chunk with at_eof set. For
  // two-byte units the distance from the content start must be even, or the newline search would
  // pair halves of neighbouring units.
  if (a < probe.bom_length || a > probe.size || (nl.width == 2 && (a - probe.bom_length) % 2 != 0))
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidInput, std::string(kBadOffsetText)));
  // clear() empties the buffers but keeps their capacity, which is what makes reusing one chunk
  // cheap.
  chunk.bytes.clear();
  chunk.spans.clear();
  chunk.start_offset = a;
  chunk.next_offset = 0;
  chunk.at_eof = false;
  std::uint64_t have = 0;
  // Each round adds up to 1 MiB and stops as soon as one newline has been found or the file ends.
  // A first line of 2.5 MiB therefore takes three rounds, and the third also brings in the lines
  // that follow it within that step.
  while (true) {
    if (cancel_requested(cancel)) return std::unexpected(cancelled_error());
    const std::uint64_t remaining = probe.size > a + have ? probe.size - a - have : 0;
    const std::uint64_t room = kReadBudget > have ? kReadBudget - have : 0;
    const std::uint64_t want = std::min(remaining, room);
    const std::uint64_t step = std::min(want, kLineStep);
    // A second round starts only while bytes remain in the file, so nothing left to want means the
    // 8 MiB are used up without a newline.
    if (have > 0 && want == 0) return std::unexpected(budget_error());
    // Read straight into the chunk's own buffer, which keeps its room from one chunk to the next.
    const auto at = static_cast<std::size_t>(have);
    chunk.bytes.resize(at + static_cast<std::size_t>(step));
    auto got = pread_fully(probe, a + have, chunk.bytes.data() + at, step, cancel);
    if (!got) return std::unexpected(got.error());
    // The step was limited by the size taken at probing, so a shorter read means the file has
    // shrunk since.
    if (*got < step)
      return std::unexpected(
          probe_io_error(ProbeIoKind::UnexpectedEof, "文件已被外部程序修改（读取提前结束）"));
    have += step;
    // Splits from the start of the buffer again, since the span offsets are relative to bytes[0].
    // Earlier rounds found no newline, so no span is lost by it.
    split_line_spans_into(chunk.bytes, nl.unit, nl.width, chunk.spans);
    if (a + have < probe.size && chunk.spans.empty()) continue;
    // With a = 100, width 1 and the last newline at index 40, the next chunk starts at 141; bytes
    // after that newline are read again there.
    chunk.next_offset = chunk.spans.empty() ? a + have : a + chunk.spans.back().end + nl.width;
    // This tells that `bytes` reaches the end of the file, not that the spans do: a last line
    // without a newline has no span, and the caller must take it from the bytes after the last
    // one.
    chunk.at_eof = a + have >= probe.size;
    return {};
  }
}

namespace {

// Sets the size without filling the new bytes (they are read into at once): a scan of a large
// file would otherwise write every byte twice.
void grow_uninitialised(std::string& s, std::size_t n) {
  // resize_and_overwrite alone would set the capacity to exactly n, and copy on every growth.
  if (n > s.capacity()) s.reserve(std::max(n + kLineStep, 2 * s.capacity()));
  // Bytes already in the string are kept, which read_line_segment relies on when it extends the
  // last line.
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

// Reads exactly `length` bytes at `offset` into `dst` in large reads; a short file is a change.
std::expected<void, ProbeIoError> pread_exact(const ProbeFile& probe, std::uint64_t offset,
                                              char* dst, std::uint64_t length) {
  // Has no cancel check of its own; read_line_segment looks at the flag before each call.
  std::uint64_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(probe.file.get(), dst + filled,
                                static_cast<std::size_t>(length - filled),
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_io_error(errno));
    }
    if (got == 0)
      return std::unexpected(
          probe_io_error(ProbeIoKind::UnexpectedEof, "文件已被外部程序修改（读取提前结束）"));
    filled += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::expected<void, ProbeIoError> read_line_segment(const ProbeFile& probe, std::uint64_t from,
                                                    std::uint64_t to, bool from_line,
                                                    ReadCancel cancel, LineSegment& out) {
  const NewlineUnit nl = newline_unit(probe.encoding);
  const auto w = static_cast<std::uint64_t>(nl.width);
  out.begin = 0;
  out.at_eof = false;
  if (cancel_requested(cancel)) return std::unexpected(cancelled_error());
  // The lengths below are unsigned differences, so `from` must not lie past this clamped end.
  to = std::min(to, probe.size);
  // One unit before `from` tells whether a line starts there.
  const std::uint64_t base = from_line || from < probe.bom_length + w ? from : from - w;
  // At the content start there is no unit to look back at, and a line starts there anyway, so base
  // stays at `from` and `first` stays 0.
  out.offset = base;
  grow_uninitialised(out.bytes, static_cast<std::size_t>(to - base));
  if (auto r = pread_exact(probe, base, out.bytes.data(), to - base); !r)
    return std::unexpected(r.error());
  std::size_t first = 0;
  if (base < from) {
    const std::string_view head(out.bytes);
    // With from = 1000 and width 1, base is 999: a line feed in bytes[0] means a line starts at
    // 1000, so first is 1. Otherwise the bytes up to the next newline end a line that began in an
    // earlier segment.
    if (head.substr(0, nl.width) == nl.unit) {
      first = nl.width;
    } else {
      const auto at = find_newline(head, nl.width, nl.unit, nl.width);
      // A newline that ends exactly at `to` starts a line of the next segment. With base = 999 and
      // to = 2000, a line feed at index 1000 gives 1001 >= 1001, so this segment is empty.
      if (!at || *at + w >= to - base) {  // no line starts inside [from, to)
        // With begin still 0, the cleared buffer makes lines() return an empty view.
        out.bytes.clear();
        out.at_eof = to >= probe.size;
        return {};
      }
      first = *at + nl.width;
    }
  }
  out.begin = first;
  if (to >= probe.size) {
    out.at_eof = true;
    return {};
  }
  if (out.bytes.size() - first >= w &&
      std::string_view(out.bytes).substr(out.bytes.size() - w) == nl.unit)
    return {};
  // The last line goes on past `to`: read on to its newline.
  const std::size_t tail_from = out.bytes.size();
  // Start of the last line inside the segment: after its last newline.
  std::size_t last_start = first;
  // last_start serves only to measure the last line against the budget. For single bytes a
  // backward search finds it at once; two-byte units are walked forward so that each match lies on
  // a whole unit.
  if (nl.width == 1) {
    if (const void* lf = memrchr(out.bytes.data() + first, '\n', tail_from - first))
      last_start = static_cast<std::size_t>(static_cast<const char*>(lf) - out.bytes.data()) + 1;
  } else {
    std::size_t p = first;
    while (auto at = find_newline(std::string_view(out.bytes), p, nl.unit, nl.width)) {
      p = *at + nl.width;
      last_start = p;
    }
  }
  // The bytes before this point need no second search. Rounding down to a whole unit keeps the
  // search aligned, as base itself lies on a unit boundary.
  std::size_t search_from = tail_from - (tail_from % nl.width);
  // Most lines end a few bytes on: read a little first, more for a long line.
  std::uint64_t piece = 4096;
  // Read sizes grow from 4 KiB through 16, 64 and 256 KiB to 1 MiB and stay there.
  while (true) {
    if (cancel_requested(cancel)) return std::unexpected(cancelled_error());
    const std::uint64_t at_file = base + out.bytes.size();
    if (at_file >= probe.size) {
      out.at_eof = true;
      // A line of exactly 8 MiB passes here because the file ends with it. The check below uses >=
      // because more bytes follow, and the line with its newline would then exceed the budget.
      if (out.bytes.size() - last_start > kReadBudget) return std::unexpected(budget_error());
      return {};
    }
    if (out.bytes.size() - last_start >= kReadBudget) return std::unexpected(budget_error());
    const std::uint64_t step = std::min<std::uint64_t>(piece, probe.size - at_file);
    piece = std::min<std::uint64_t>(piece * 4, kLineStep);
    const std::size_t old = out.bytes.size();
    grow_uninitialised(out.bytes, old + static_cast<std::size_t>(step));
    if (auto r = pread_exact(probe, at_file, out.bytes.data() + old, step); !r)
      return std::unexpected(r.error());
    if (auto at = find_newline(std::string_view(out.bytes), search_from, nl.unit, nl.width)) {
      if (*at + nl.width - last_start > kReadBudget) return std::unexpected(budget_error());
      // Cuts off what was read beyond the newline; those bytes belong to the next segment.
      out.bytes.resize(*at + nl.width);
      out.at_eof = base + out.bytes.size() >= probe.size;
      return {};
    }
    search_from = out.bytes.size() - (out.bytes.size() % nl.width);
  }
}

// The UTF-16, GB18030 and CJK decoders report success, so their result is negated to give the
// lossy flag. Valid UTF-8 is copied as it is, and Windows-1252 is reported as never lossy.
bool decode_chunk_append(std::string_view bytes, TextEncoding enc, std::string& out) {
  switch (enc) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      if (utf8_valid(bytes)) {
        out.append(bytes);
        return false;
      }
      utf8_decode_append(bytes, out);
      return true;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      return !utf16_decode_append(bytes, enc == TextEncoding::Utf16Be, out);
    case TextEncoding::Gbk:
    case TextEncoding::Ansi:
      return !gb18030_decode_append(bytes, out);
    case TextEncoding::ShiftJis:
    case TextEncoding::EucKr:
    case TextEncoding::Big5:
      return !cjk_decode_append(bytes, *cjk_of(enc), out);
    case TextEncoding::Windows1252:
      windows1252_decode_append(bytes, out);
      return false;
  }
  return false;
}

DecodedLine decode_chunk(std::string_view bytes, TextEncoding enc) {
  DecodedLine d;
  d.lossy = decode_chunk_append(bytes, enc, d.text);
  return d;
}

std::expected<LineWindowRead, ProbeIoError> read_line_window(const ProbeFile& probe,
                                                             const LineIndex* index,
                                                             std::uint64_t start,
                                                             std::uint64_t count) {
  const NewlineUnit nl = newline_unit(probe.encoding);
  auto [line, offset] =
      index ? nearest_checkpoint(index->checkpoints, start) : LineCheckpoint{1, probe.bom_length};
  LineWindowRead out;
  out.start_line = start;
  // The reserve is capped so that a huge count does not allocate ahead of the lines really found.
  out.lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1024)));
  std::uint64_t total = 0;
  std::uint64_t end_offset = offset;
  // Decodes and stores one line. The budget counts decoded text over the whole window, and going
  // past it fails the read instead of shortening it.
  auto take = [&](std::string_view bytes) -> std::expected<void, ProbeIoError> {
    DecodedLine d = decode_chunk(bytes, probe.encoding);
    total += d.text.size();
    if (total > kReadBudget) return std::unexpected(budget_error());
    out.lossy |= d.lossy;
    out.lines.push_back(std::move(d.text));
    return {};
  };
  while (out.lines.size() < count) {
    auto chunk = read_lines_from(probe, offset, nullptr);
    if (!chunk) return std::unexpected(chunk.error());
    for (const LineSpan& s : chunk->spans) {
      if (line >= start && out.lines.size() < count) {
        if (auto r = take(std::string_view(chunk->bytes).substr(s.start, s.end - s.start)); !r)
          return std::unexpected(r.error());
        end_offset = chunk->start_offset + s.end + nl.width;
      }
      // Counted before the break, so that next_line is the line after the last one taken.
      ++line;
      if (out.lines.size() == count) break;
    }
    if (out.lines.size() == count) {
      // When the count is reached, the end is known only by comparing the last taken newline's end
      // with the file size; the chunk may hold further lines.
      out.at_eof = end_offset == probe.size;
      break;
    }
    if (!chunk->at_eof) {
      offset = chunk->next_offset;
      continue;
    }
    // The last line has no span when no newline ends it, so it is taken from the bytes after the
    // last span.
    const std::size_t tail_from = chunk->spans.empty() ? 0 : chunk->spans.back().end + nl.width;
    if (tail_from < chunk->bytes.size() && line >= start) {
      if (auto r = take(std::string_view(chunk->bytes).substr(tail_from)); !r)
        return std::unexpected(r.error());
      ++line;
    }
    out.at_eof = true;
    break;
  }
  // Checked after the last read, so that lines from two versions of the file are never returned
  // together.
  if (auto r = check_file_unchanged(probe); !r) return std::unexpected(r.error());
  out.next_line = line;
  return out;
}

std::expected<TailLines, ProbeIoError> read_tail_lines(const ProbeFile& probe, std::uint64_t n) {
  const NewlineUnit nl = newline_unit(probe.encoding);
  const bool utf16 = is_utf16(probe.encoding);
  if (utf16 && (probe.size - probe.bom_length) % 2 != 0)
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "文件含不完整码元"));
  const std::uint64_t content = probe.size - probe.bom_length;
  std::uint64_t window = kLineStep;
  std::vector<LineSpan> spans;
  while (true) {
    std::uint64_t len = std::min(content, window);
    if (utf16 && (content - len) % 2 != 0) --len;
    // The window always ends at the end of the file; its start must lie on a whole code unit for
    // the splitter to find newlines.
    const std::uint64_t start = probe.size - len;
    auto bytes = read_range_cancellable(probe, start, len, nullptr);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() < len)
      return std::unexpected(probe_io_error(ProbeIoKind::UnexpectedEof, "文件已被外部程序修改"));
    split_line_spans_into(*bytes, nl.unit, nl.width, spans);
    const std::size_t tail_from = spans.empty() ? 0 : spans.back().end + nl.width;
    // Bytes after the last newline become a span of their own, so an unterminated last line counts
    // as a line.
    if (tail_from < bytes->size() || (spans.empty() && len > 0))
      spans.push_back({tail_from, bytes->size()});
    // A first span that may begin inside a line does not count.
    const std::size_t skip = (start > probe.bom_length && !spans.empty()) ? 1 : 0;
    // The first span is left out even if the window happens to start at a line, since nothing here
    // looks at the byte before it.
    const std::size_t usable = spans.size() - skip;
    const bool whole = start <= probe.bom_length;
    // Each round reads the larger window afresh. With 3 MiB of content the windows are 1, 2 and 3
    // MiB; the last reaches the content start, which ends the growth.
    if (usable < n && !whole && window < kReadBudget) {
      window = std::min({2 * window, content, kReadBudget});
      continue;
    }
    TailLines out;
    out.truncated = usable < n && !whole;
    // Newest lines first, so that the decoded budget keeps the lines nearest the end.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, usable));
    std::uint64_t total = 0;
    std::vector<std::string> rev;
    rev.reserve(want);
    // Since want is at most usable, the index never reaches the skipped first span.
    for (std::size_t i = 0; i < want; ++i) {
      const LineSpan& s = spans[spans.size() - 1 - i];
      DecodedLine d =
          decode_chunk(std::string_view(*bytes).substr(s.start, s.end - s.start), probe.encoding);
      if (total + d.text.size() > kReadBudget) {
        out.truncated = true;
        break;
      }
      total += d.text.size();
      out.lossy |= d.lossy;
      rev.push_back(std::move(d.text));
    }
    // Reached when no span was usable or the newest line alone decodes to more than the budget. A
    // request for zero lines returns an empty list instead.
    if (rev.empty() && n > 0 && out.truncated) return std::unexpected(budget_error());
    // Collected newest first, the lines are moved out in reverse to restore file order.
    out.lines.assign(std::make_move_iterator(rev.rbegin()), std::make_move_iterator(rev.rend()));
    if (auto r = check_file_unchanged(probe); !r) return std::unexpected(r.error());
    return out;
  }
}

}  // namespace kl
