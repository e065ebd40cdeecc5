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

constexpr auto kProgressEvery = std::chrono::milliseconds(200);

constexpr std::size_t kBlock = 4096;

// What a segment of a byte-wise file holds: its line feeds, counted per 4 KiB block so that a
// checkpoint's line feed is found again by reading one block.
struct ByteSegment {
  std::uint64_t from = 0;
  std::uint64_t lfs = 0;
  std::vector<std::uint32_t> blocks;     // line feeds per block
  std::optional<std::uint64_t> last_lf;  // offset of the segment's last line feed
  std::optional<ProbeIoError> error;
};

// Newline units in a piece starting at a whole code unit: bytes for width 1, two-byte units at
// even offsets for width 2.
std::uint64_t count_units(std::string_view piece, const NewlineUnit& nl) {
  if (nl.width == 1) return count_byte(piece, '\n');
  std::uint64_t n = 0;
  const char a = nl.unit[0], b = nl.unit[1];
  for (std::size_t i = 0; i + 1 < piece.size(); i += 2) n += (piece[i] == a) & (piece[i + 1] == b);
  return n;
}

// Offset of the last newline unit in the piece, if any.
std::optional<std::size_t> last_unit(std::string_view piece, const NewlineUnit& nl) {
  if (nl.width == 1) {
    const void* lf = memrchr(piece.data(), '\n', piece.size());
    if (!lf) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data());
  }
  for (std::size_t i = piece.size() & ~std::size_t{1}; i >= 2; i -= 2)
    if (piece[i - 2] == nl.unit[0] && piece[i - 1] == nl.unit[1]) return i - 2;
  return std::nullopt;
}

ByteSegment count_segment(int fd, const NewlineUnit& nl, std::uint64_t from, std::uint64_t to,
                          ReadCancel cancel) {
  ByteSegment out;
  out.from = from;
  if (cancel_requested(cancel)) {
    out.error = probe_io_error(ProbeIoKind::Interrupted, std::string(kCancelledText));
    return out;
  }
  // Read in pieces that stay in the core's cache while they are counted.
  constexpr std::size_t kRead = 262144;
  thread_local std::string buf;
  buf.resize_and_overwrite(kRead, [](char*, std::size_t n) { return n; });
  out.blocks.reserve(static_cast<std::size_t>((to - from) / kBlock + 1));
  std::optional<std::uint64_t> last_piece_lf;
  for (std::uint64_t at = from; at < to; at += kRead) {
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, to - at));
    if (auto r = read_exact_at(fd, at, std::span<char>(buf.data(), len)); !r) {
      out.error = r.error();
      return out;
    }
    const std::string_view view(buf.data(), len);
    std::uint64_t piece_lfs = 0;
    for (std::size_t b = 0; b < view.size(); b += kBlock) {
      const auto c = static_cast<std::uint32_t>(count_units(view.substr(b, kBlock), nl));
      out.blocks.push_back(c);
      piece_lfs += c;
    }
    if (piece_lfs > 0) last_piece_lf = at + *last_unit(view, nl);
    out.lfs += piece_lfs;
  }
  out.last_lf = last_piece_lf;
  return out;
}

// The scan on the scan pool: segments counted on every core, taken back in order; each
// checkpoint's newline is found in its block by a read of 4 KiB.
class ParallelScan {
 public:
  ParallelScan(int fd, const ProbeFile& probe, ReadCancel cancel,
               const std::function<void(const IndexScanProgress&)>& progress)
      : fd_(fd),
        probe_(probe),
        nl_(newline_unit(probe.encoding)),
        cancel_(cancel),
        progress_(progress),
        last_progress_(std::chrono::steady_clock::now()) {}

  std::expected<LineIndex, ProbeIoError> run() {
    LineIndex index;
    index.checkpoints.push_back({1, probe_.bom_length});
    const std::uint64_t begin = probe_.bom_length, end = probe_.size;
    if (nl_.width == 2 && (end - begin) % 2 != 0)
      return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "UTF-16 文件含不完整码元"));
    // Whole blocks, so that blocks and code units line up in every segment.
    const std::uint64_t step =
        std::max<std::uint64_t>(scan_segment_bytes() / kBlock * kBlock, kBlock);
    TaskPool& pool = scan_pool();
    // Results are counts per block: a deep queue costs little and keeps every worker busy.
    const std::size_t ahead = kScanAheadPerWorker * pool.size();
    std::deque<std::future<ByteSegment>> running;
    std::uint64_t next = begin;
    std::optional<ProbeIoError> failure;
    std::uint64_t lfs = 0;             // line feeds of the segments taken
    std::uint64_t line_start = begin;  // start of the line after the last line feed taken
    std::uint64_t next_cp = kCheckpointEvery;
    bool over_budget = false;
    const auto launch = [&] {
      while (next < end && running.size() < ahead) {
        const std::uint64_t from = next, to = std::min(end, next + step);
        next = to;
        running.push_back(
            pool.submit([this, from, to] { return count_segment(fd_, nl_, from, to, cancel_); }));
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
        index.checkpoints.push_back({next_cp, *at + static_cast<std::uint64_t>(nl_.width)});
        next_cp += kCheckpointEvery;
      }
      if (failure) continue;
      lfs += seg.lfs;
      if (seg.last_lf) line_start = *seg.last_lf + static_cast<std::uint64_t>(nl_.width);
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
    const std::string_view block(block_, len);
    std::size_t from = 0;
    while (auto at = find_newline(block, from, nl_.unit, nl_.width)) {
      if (--n == 0) return offset + *at;
      from = *at + static_cast<std::size_t>(nl_.width);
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
  NewlineUnit nl_;
  ReadCancel cancel_;
  const std::function<void(const IndexScanProgress&)>& progress_;
  std::chrono::steady_clock::time_point last_progress_;
  char block_[kBlock];
};

}  // namespace

std::expected<LineIndex, ProbeIoError> scan_line_index(
    const ProbeFile& probe, ReadCancel cancel,
    const std::function<void(const IndexScanProgress&)>& progress) {
  // A second handle, proved to be the version the probe opened.
  auto handle = open_regular_file(probe.path);
  if (!handle) return std::unexpected(handle.error());
  auto fp = file_version_fingerprint(handle->get());
  if (!fp) return std::unexpected(fp.error());
  if (*fp != probe.fingerprint)
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, "文件已被外部程序修改"));
  return ParallelScan(handle->get(), probe, cancel, progress).run();
}

}  // namespace kl
