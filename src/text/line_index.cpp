#include "text/line_index.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "text/line_endings.hpp"
#include "text/probe_file.hpp"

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

// Offset of the k-th (1-based) LF at or after `from`; the caller knows it is there. Counts in
// vectorised blocks and looks for single bytes only inside the last block.
std::size_t nth_lf(std::string_view buf, std::size_t from, std::uint64_t k) {
  constexpr std::size_t kBlock = 4096;
  while (true) {
    const std::size_t n = std::min(kBlock, buf.size() - from);
    const std::uint64_t c = count_byte(buf.substr(from, n), '\n');
    if (c >= k) break;
    k -= c;
    from += n;
  }
  while (true) {
    const auto* hit =
        static_cast<const char*>(std::memchr(buf.data() + from, '\n', buf.size() - from));
    const auto at = static_cast<std::size_t>(hit - buf.data());
    if (--k == 0) return at;
    from = at + 1;
  }
}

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
      if (nl.width == 1) {
        scan_bytes(view, p);
      } else if (!scan_units(view, p, nl)) {
        return cancelled();
      }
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

  void scan_bytes(std::string_view view, std::uint64_t base) {
    const std::uint64_t count = count_byte(view, '\n');
    if (count == 0) return;
    // The line feed that ends line L - 1 is the (L - 1 - lines_)-th of this piece.
    std::size_t from = 0;
    std::uint64_t before = lines_;
    while (next_cp_ - 1 <= lines_ + count) {
      const std::uint64_t k = next_cp_ - 1 - before;
      const std::size_t at = nth_lf(view, from, k);
      note_line_start(next_cp_, base + at + 1);
      before = next_cp_ - 1;
      from = at + 1;
      next_cp_ += kCheckpointEvery;
    }
    lines_ += count;
    const auto* last = static_cast<const char*>(memrchr(view.data(), '\n', view.size()));
    start_ = base + static_cast<std::uint64_t>(last - view.data()) + 1;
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
