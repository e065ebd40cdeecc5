#include "text/line_index.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <string>

#include "text/line_endings.hpp"
#include "text/probe_file.hpp"
#include "text/scan_pool.hpp"

namespace kl {

void split_line_spans_into(std::string_view buffer, std::string_view newline, int width,
                           std::vector<LineSpan>& out) {
  out.clear();
  std::size_t from = 0;
  if (width == 1) {
    const char* base = buffer.data();
    const std::size_t len = buffer.size();
    while (from < len) {
      const void* hit = std::memchr(base + from, newline[0], len - from);
      if (!hit) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      out.push_back({from, at});
      from = at + 1;
    }
    return;
  }
  while (auto at = find_newline(buffer, from, newline, width)) {
    out.push_back({from, *at});
    from = *at + static_cast<std::size_t>(width);
  }
}

std::vector<LineSpan> split_line_spans(std::string_view buffer, std::string_view newline,
                                       int width) {
  std::vector<LineSpan> out;
  split_line_spans_into(buffer, newline, width, out);
  return out;
}

LineCheckpoint nearest_checkpoint(const std::vector<LineCheckpoint>& checkpoints,
                                  std::uint64_t line) {
  if (checkpoints.empty()) return {1, 0};
  // First checkpoint with a larger line number; the one before it is the answer.
  auto it = std::upper_bound(checkpoints.begin(), checkpoints.end(), line,
                             [](std::uint64_t l, const LineCheckpoint& c) { return l < c.first; });
  if (it == checkpoints.begin()) return checkpoints.front();
  return *std::prev(it);
}

namespace {

constexpr std::size_t kPiece = 1048576;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

constexpr std::size_t kBlock = 4096;

// What a segment of a byte-wise file holds: its line feeds, counted per 4 KiB block so that a
// checkpoint's line feed is found again by reading one block.
struct ByteSegment {
  std::uint64_t from = 0;
  std::uint64_t lfs = 0;
  std::vector<std::uint32_t> blocks;   // line feeds per block
  std::optional<std::uint64_t> last_lf;  // offset of the segment's last line feed
  std::optional<ProbeIoError> error;
};

ByteSegment count_segment(int fd, std::uint64_t from, std::uint64_t to, ReadCancel cancel) {
  ByteSegment out;
  out.from = from;
  if (cancel_requested(cancel)) {
    out.error = probe_io_error(ProbeIoKind::Interrupted, std::string(kCancelledText));
    return out;
  }
  thread_local std::string buf;
  // Not filled first: it is read into at once.
  buf.resize_and_overwrite(static_cast<std::size_t>(to - from), [](char*, std::size_t n) { return n; });
  if (auto r = read_exact_at(fd, from, std::span<char>(buf.data(), buf.size())); !r) {
    out.error = r.error();
    return out;
  }
  const std::string_view view(buf);
  out.blocks.reserve(view.size() / kBlock + 1);
  for (std::size_t b = 0; b < view.size(); b += kBlock) {
    const auto c = static_cast<std::uint32_t>(count_byte(view.substr(b, kBlock), '\n'));
    out.blocks.push_back(c);
    out.lfs += c;
  }
  if (out.lfs > 0)
    out.last_lf = from + static_cast<std::uint64_t>(
                             static_cast<const char*>(memrchr(view.data(), '\n', view.size())) -
                             view.data());
  return out;
}

// The byte-wise scan on the scan pool: segments counted on every core, taken back in order;
// each checkpoint's line feed is found in its block by a read of 4 KiB.
class ParallelByteScan {
 public:
  ParallelByteScan(int fd, const ProbeFile& probe, ReadCancel cancel,
                   const std::function<void(const IndexScanProgress&)>& progress)
      : fd_(fd), probe_(probe), cancel_(cancel), progress_(progress),
        last_progress_(std::chrono::steady_clock::now()) {}

  std::expected<LineIndex, ProbeIoError> run() {
    LineIndex index;
    index.checkpoints.push_back({1, probe_.bom_length});
    const std::uint64_t begin = probe_.bom_length, end = probe_.size;
    const std::uint64_t step = std::max<std::uint64_t>(scan_segment_bytes(), kBlock);
    TaskPool& pool = scan_pool();
    const std::size_t ahead = 2 * pool.size();
    std::deque<std::future<ByteSegment>> running;
    std::uint64_t next = begin;
    std::optional<ProbeIoError> failure;
    std::uint64_t lfs = 0;           // line feeds of the segments taken
    std::uint64_t line_start = begin;  // start of the line after the last line feed taken
    std::uint64_t next_cp = kCheckpointEvery;
    bool over_budget = false;
    const auto launch = [&] {
      while (next < end && running.size() < ahead) {
        const std::uint64_t from = next, to = std::min(end, next + step);
        next = to;
        running.push_back(pool.submit(
            [fd = fd_, from, to, cancel = cancel_] { return count_segment(fd, from, to, cancel); }));
      }
    };
    launch();
    while (!running.empty()) {
      ByteSegment seg;
      try {
        seg = running.front().get();
      } catch (const std::exception& e) {
        seg.error = probe_io_error(ProbeIoKind::Other, e.what());
      }
      running.pop_front();
      if (failure) continue;  // drain what still runs
      if (!seg.error && cancel_requested(cancel_))
        seg.error = probe_io_error(ProbeIoKind::Interrupted, std::string(kCancelledText));
      if (seg.error) {
        failure = seg.error;
        continue;
      }
      // Checkpoint lines whose starting line feed (the (L - 1)-th) lies in this segment.
      std::size_t block = 0;
      std::uint64_t before = lfs;  // line feeds before `block`
      while (!over_budget && next_cp - 1 <= lfs + seg.lfs) {
        if (index.checkpoints.size() >= kMaxCheckpoints) {
          over_budget = true;
          break;
        }
        const std::uint64_t k = next_cp - 1;  // the k-th line feed of the file ends line L - 1
        while (before + seg.blocks[block] < k) before += seg.blocks[block++];
        auto at = nth_lf_in_block(seg.from + block * kBlock, k - before);
        if (!at) {
          failure = at.error();
            break;
        }
        index.checkpoints.push_back({next_cp, *at + 1});
        next_cp += kCheckpointEvery;
      }
      if (failure) continue;
      lfs += seg.lfs;
      if (seg.last_lf) line_start = *seg.last_lf + 1;
      if (over_budget && lfs + (line_start < end ? 1 : 0) >= next_cp) {
        failure = probe_io_error(ProbeIoKind::InvalidData, std::string(kIndexBudgetText));
        continue;
      }
      maybe_progress(line_start - begin, lfs);
      launch();
    }
    if (failure) return std::unexpected(*failure);
    std::uint64_t lines = lfs;
    if (line_start < end) ++lines;  // the last line, without a line feed
    if (over_budget && lines >= next_cp)
      return std::unexpected(
          probe_io_error(ProbeIoKind::InvalidData, std::string(kIndexBudgetText)));
    while (index.checkpoints.size() > 1 && index.checkpoints.back().first > lines)
      index.checkpoints.pop_back();
    index.total_lines = lines;
    return index;
  }

 private:
  // Offset of the n-th (1-based) line feed of the block at `offset`.
  std::expected<std::uint64_t, ProbeIoError> nth_lf_in_block(std::uint64_t offset,
                                                            std::uint64_t n) {
    const auto len =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, probe_.size - offset));
    if (auto r = read_exact_at(fd_, offset, std::span<char>(block_, len)); !r)
      return std::unexpected(r.error());
    std::size_t from = 0;
    while (from < len) {
      const void* hit = std::memchr(block_ + from, '\n', len - from);
      if (!hit) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - block_);
      if (--n == 0) return offset + at;
      from = at + 1;
    }
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "文件已被外部程序修改"));
  }

  void maybe_progress(std::uint64_t scanned, std::uint64_t lines) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < kProgressEvery) return;
    last_progress_ = now;
    if (progress_) progress_(IndexScanProgress{scanned, lines});
  }

  int fd_;
  const ProbeFile& probe_;
  ReadCancel cancel_;
  const std::function<void(const IndexScanProgress&)>& progress_;
  std::chrono::steady_clock::time_point last_progress_;
  char block_[kBlock];
};

class Scanner {
 public:
  Scanner(const ProbeFile& probe, ReadCancel cancel,
          const std::function<void(const IndexScanProgress&)>& progress)
      : probe_(probe),
        cancel_(cancel),
        progress_(progress),
        last_progress_(std::chrono::steady_clock::now()) {
    index_.checkpoints.push_back({1, probe.bom_length});
  }

  std::expected<LineIndex, ProbeIoError> run() {
    auto handle = open_regular_file(probe_.path);
    if (!handle) return std::unexpected(handle.error());
    auto fp = file_version_fingerprint(handle->get());
    if (!fp) return std::unexpected(fp.error());
    if (*fp != probe_.fingerprint)
      return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "文件已被外部程序修改"));
    const NewlineUnit nl = newline_unit(probe_.encoding);
    if (nl.width == 1) return ParallelByteScan(handle->get(), probe_, cancel_, progress_).run();
    const std::uint64_t size = probe_.size;
    std::string buf(kPiece, '\0');
    std::uint64_t p = probe_.bom_length;
    start_ = p;
    while (p < size) {
      if (cancel_requested(cancel_)) return cancelled();
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - p));
      std::span<char> piece(buf.data(), len);
      if (auto r = read_exact_at(handle->get(), p, piece); !r) return std::unexpected(r.error());
      if (nl.width == 2 && len % 2 != 0)
        return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "UTF-16 文件含不完整码元"));
      std::string_view view(buf.data(), len);
      if (!scan_units(view, p, nl)) return cancelled();
      if (over_budget_line_ && lines_ >= over_budget_line_)
        return std::unexpected(
            probe_io_error(ProbeIoKind::InvalidData, std::string(kIndexBudgetText)));
      p += len;
      maybe_progress();
    }
    if (start_ < size) ++lines_;  // the last line, without a line feed
    if (over_budget_line_ && lines_ >= over_budget_line_)
      return std::unexpected(
          probe_io_error(ProbeIoKind::InvalidData, std::string(kIndexBudgetText)));
    // A checkpoint is noted when the line before it ends; keep only lines that exist.
    while (index_.checkpoints.size() > 1 && index_.checkpoints.back().first > lines_)
      index_.checkpoints.pop_back();
    index_.total_lines = lines_;
    return std::move(index_);
  }

 private:
  std::unexpected<ProbeIoError> cancelled() const {
    return std::unexpected(probe_io_error(ProbeIoKind::Interrupted, std::string(kCancelledText)));
  }

  // Line `line_after` starts at `offset`: note it when it is a checkpoint line.
  void note_line_start(std::uint64_t line_after, std::uint64_t offset) {
    if (line_after % kCheckpointEvery != 0) return;
    if (index_.checkpoints.size() >= kMaxCheckpoints) {
      if (!over_budget_line_) over_budget_line_ = line_after;
      return;
    }
    index_.checkpoints.push_back({line_after, offset});
  }

  bool scan_units(std::string_view view, std::uint64_t base, const NewlineUnit& nl) {
    std::size_t from = 0;
    while (auto at = find_newline(view, from, nl.unit, nl.width)) {
      if (lines_ % 1024 == 0 && cancel_requested(cancel_)) return false;
      ++lines_;
      from = *at + 2;
      start_ = base + from;
      if (lines_ + 1 == next_cp_) {
        note_line_start(next_cp_, start_);
        next_cp_ += kCheckpointEvery;
      }
    }
    return true;
  }

  void maybe_progress() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < kProgressEvery) return;
    last_progress_ = now;
    if (progress_) progress_(IndexScanProgress{start_ - probe_.bom_length, lines_});
  }

  const ProbeFile& probe_;
  ReadCancel cancel_;
  const std::function<void(const IndexScanProgress&)>& progress_;
  std::chrono::steady_clock::time_point last_progress_;
  LineIndex index_;
  std::uint64_t lines_ = 0;  // line feeds seen
  std::uint64_t start_ = 0;  // start of the line after the last line feed
  std::uint64_t next_cp_ = kCheckpointEvery;
  std::uint64_t over_budget_line_ = 0;
};

}  // namespace

std::expected<LineIndex, ProbeIoError> scan_line_index(
    const ProbeFile& probe, ReadCancel cancel,
    const std::function<void(const IndexScanProgress&)>& progress) {
  return Scanner(probe, cancel, progress).run();
}

}  // namespace kl
