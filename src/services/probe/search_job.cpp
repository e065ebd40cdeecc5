// The background search of a large file: segments of whole lines searched on every core, their
// hits taken back in file order with their line numbers, batched into "sm://probe-search-progress"
// events (200 hits, 512 KiB or 200 ms), at most 2,000 hits sent while the totals count all, and one
// final event.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>

#include <nlohmann/json.hpp>

#include "services/probe/probe_jobs.hpp"
#include "text/encoding.hpp"
#include "text/line_endings.hpp"
#include "text/line_reads.hpp"
#include "text/scan_pool.hpp"
#include "text/search_matcher.hpp"
#include "text/segment_search.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace {

constexpr std::size_t kMaxSentHits = 2000;
constexpr std::size_t kHitsPerEvent = 200;
constexpr std::size_t kBytesPerEvent = 524288;
constexpr auto kEventEvery = std::chrono::milliseconds(200);
constexpr std::string_view kSearchCancelledText = "搜索已取消";

struct SearchJob {
  ProbeState* state = nullptr;
  ProbeEmit emit;
  SearchRequest request;
  std::string job_id;
  JobFlag cancel;
};

struct ProbeHit {
  std::uint64_t line = 0;
  std::string preview;
  std::vector<std::uint32_t> columns;
  std::uint32_t count = 0;
};

class Progress {
 public:
  explicit Progress(const SearchJob& job)
      : job_(job), last_event_(std::chrono::steady_clock::now()) {}

  void feed_lines(std::uint64_t n) {
    scanned_ = n;
    if (pending_.size() >= kHitsPerEvent ||
        std::chrono::steady_clock::now() - last_event_ >= kEventEvery)
      send(false, nullptr);
  }

  void feed_hit(ProbeHit hit) {
    total_matches_ += hit.count;
    ++hit_lines_;
    if (taken_ >= kMaxSentHits) return;
    ++taken_;
    estimate_ += hit.preview.size() + 11 * hit.columns.size() + 128;
    scanned_ = hit.line;
    pending_.push_back(std::move(hit));
    if (pending_.size() >= kHitsPerEvent || estimate_ >= kBytesPerEvent) send(false, nullptr);
  }

  // True once every hit that is sent has been taken: later hit lines only count.
  bool full() const { return taken_ >= kMaxSentHits; }

  // Hit lines past the sent ones: only the totals move.
  void count_lines(std::uint64_t hit_lines, std::uint64_t matches) {
    total_matches_ += matches;
    hit_lines_ += hit_lines;
  }

  void finish(std::optional<std::string> error, std::optional<std::uint64_t> scanned) {
    if (scanned) scanned_ = *scanned;
    send(true, error ? &*error : nullptr);
  }

 private:
  void send(bool done, const std::string* error) {
    last_event_ = std::chrono::steady_clock::now();
    estimate_ = 0;
    nlohmann::ordered_json o;
    o["jobId"] = job_.job_id;
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    for (auto& h : pending_) {
      nlohmann::ordered_json j;
      j["line"] = h.line;
      j["preview"] = std::move(h.preview);
      j["columns"] = std::move(h.columns);
      j["count"] = h.count;
      hits.push_back(std::move(j));
    }
    pending_.clear();
    o["hits"] = std::move(hits);
    o["scannedLines"] = scanned_;
    o["totalMatches"] = total_matches_;
    o["hitLines"] = hit_lines_;
    o["done"] = done;
    o["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    try {
      job_.emit(kSearchProgressEvent,
                o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
      // A failed emission is ignored.
    }
  }

  const SearchJob& job_;
  std::chrono::steady_clock::time_point last_event_;
  std::vector<ProbeHit> pending_;
  std::size_t estimate_ = 0;
  std::size_t taken_ = 0;
  std::uint64_t scanned_ = 0;
  std::uint64_t total_matches_ = 0;
  std::uint64_t hit_lines_ = 0;
};

enum class Stop { Done, Cancelled, Failed };
struct SearchEnd {
  Stop stop = Stop::Done;
  std::string message;  // the AppError's message when failed
};

// The pattern as it stands in the file's bytes, without the mark the encoder adds; none when
// the encoding cannot hold it.
std::optional<std::string> raw_form(std::string_view pattern, TextEncoding enc) {
  auto bytes = encode_text(pattern, enc);
  if (!bytes) return std::nullopt;
  std::size_t mark = 0;
  if (enc == TextEncoding::Utf8Bom) mark = 3;
  if (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be) mark = 2;
  return bytes->substr(std::min(mark, bytes->size()));
}

bool utf8_family(TextEncoding e) {
  return e == TextEncoding::Utf8 || e == TextEncoding::Utf8Bom;
}

// One segment of the file: the lines starting in [from, to). `first_line` is known when the
// segment starts at a checkpoint of the line index.
struct Segment {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::optional<std::uint64_t> first_line;
};

struct SegmentOutcome {
  std::optional<std::uint64_t> first_line;
  SegmentResult result;
  bool cancelled = false;
  std::optional<ProbeIoError> error;
};

// Cuts the content into segments of about `size` bytes: at checkpoints of the line index when
// there is one (such a segment knows its first line), else, and where checkpoints lie far apart
// (long lines), at whole code units.
std::vector<Segment> plan_segments(const ProbeFile& probe, const LineIndex* index,
                                   std::uint64_t size) {
  std::vector<Segment> out;
  const std::uint64_t begin = probe.bom_length;
  const std::uint64_t end = probe.size;
  if (end <= begin) return out;
  const std::uint64_t step = size + (size % 2);  // whole UTF-16 units
  Segment cur{begin, end, 1};
  const auto cut = [&](std::uint64_t at, std::optional<std::uint64_t> line) {
    cur.to = at;
    out.push_back(cur);
    cur = Segment{at, end, line};
  };
  if (index && !index->checkpoints.empty() && index->checkpoints.front().second == begin) {
    for (const auto& [line, offset] : index->checkpoints) {
      if (offset <= cur.from || offset >= end) continue;
      while (offset - cur.from > 2 * step) cut(cur.from + step, std::nullopt);
      if (offset - cur.from >= step) cut(offset, line);
    }
  }
  while (end - cur.from > step) cut(cur.from + step, std::nullopt);
  out.push_back(cur);
  return out;
}

// Newline units in the bytes (lines, with one more for bytes after the last at the end).
std::uint64_t count_lines(std::string_view bytes, const NewlineUnit& nl, bool at_eof) {
  if (bytes.empty()) return 0;
  std::uint64_t n = 0;
  std::size_t last_end = 0;
  if (nl.width == 1) {
    n = count_byte(bytes, '\n');
    last_end = bytes.back() == '\n' ? bytes.size() : 0;
  } else {
    std::size_t from = 0;
    while (auto at = find_newline(bytes, from, nl.unit, nl.width)) {
      ++n;
      from = *at + 2;
      last_end = from;
    }
  }
  if (at_eof && last_end < bytes.size()) ++n;
  return n;
}

// Per-thread buffers of the segment work, kept from one segment to the next.
struct SegmentBuffers {
  LineSegment segment;
  std::string decoded;
};

class Searcher {
 public:
  Searcher(const SearchJob& job, const ProbeFile& probe, const SearchMatcher& matcher,
           Progress& progress)
      : job_(job), probe_(probe), search_(matcher), progress_(progress) {
    if (matcher.form() == SearchForm::ExactLiteral && !utf8_family(probe.encoding))
      raw_ = raw_form(job.request.pattern, probe.encoding);
  }

  // The segments are searched on the scan pool, a few ahead of the one whose hits are taken
  // next; hits go to the pages in file order with their line numbers.
  SearchEnd run() {
    auto index = job_.state->cached_line_index(job_.request.path, probe_);
    const std::vector<Segment> segments = plan_segments(probe_, index.get(), scan_segment_bytes());
    TaskPool& pool = scan_pool();
    // How many segments may be under way or done and not yet taken. A deep queue keeps every
    // worker busy when one segment takes long (a short one waits only for its turn to be taken),
    // but while hit lines still get previews and columns a result can hold megabytes: the queue
    // stays shallow until the sent hits are complete and results are only counts.
    const std::size_t near = 2 * pool.size(), far = kScanAheadPerWorker * pool.size();
    std::deque<std::future<SegmentOutcome>> running;
    std::size_t next = 0;
    SearchEnd end;
    const auto launch = [&] {
      const std::size_t ahead = details_.load(std::memory_order_relaxed) ? near : far;
      while (next < segments.size() && running.size() < ahead) {
        const Segment seg = segments[next++];
        running.push_back(pool.submit([this, seg] { return search_segment(seg); }));
      }
    };
    launch();
    while (!running.empty()) {
      SegmentOutcome out;
      try {
        out = running.front().get();
      } catch (const std::exception& e) {
        out.error = probe_io_error(ProbeIoKind::Other, e.what());
      }
      running.pop_front();
      if (end.stop == Stop::Done) {
        if (out.cancelled || cancelled()) {
          end = {Stop::Cancelled, {}};
        } else if (out.error) {
          end = out.error->kind == ProbeIoKind::Interrupted
                    ? SearchEnd{Stop::Cancelled, {}}
                    : SearchEnd{Stop::Failed, "读取失败：" + out.error->message};
        } else {
          take(out.result, out.first_line);
          launch();
        }
      }
      // After a stop the segments still running end on their own (they see the flag or finish);
      // the job waits for them, since they use its data.
      if (end.stop != Stop::Done) stop_.store(true, std::memory_order_relaxed);
    }
    if (end.stop != Stop::Done) return end;
    if (auto r = check_file_unchanged(probe_); !r) return {Stop::Failed, r.error().message};
    return {Stop::Done, {}};
  }

  std::uint64_t scanned() const { return lines_; }

 private:
  bool cancelled() const { return job_.cancel->load(std::memory_order_relaxed); }

  // The hits of the next segment in file order.
  void take(const SegmentResult& r, std::optional<std::uint64_t> first_line) {
    if (first_line) lines_ = *first_line - 1;  // from the line index
    for (const SegmentHit& h : r.hits)
      progress_.feed_hit(ProbeHit{lines_ + h.line + 1, h.preview, h.columns, h.count});
    progress_.count_lines(r.counted_hit_lines, r.counted_matches);
    lines_ += r.lines;
    if (progress_.full()) details_.store(false, std::memory_order_relaxed);
    progress_.feed_lines(lines_);
  }

  SegmentOutcome search_segment(const Segment& seg) {
    SegmentOutcome out;
    out.first_line = seg.first_line;
    if (stop_.load(std::memory_order_relaxed) || cancelled()) {
      out.cancelled = true;
      return out;
    }
    thread_local SegmentBuffers buf;
    LineSegment& ls = buf.segment;
    auto read = read_line_segment(probe_, seg.from, seg.to, seg.first_line.has_value(),
                                  job_.cancel.get(), ls);
    if (!read) {
      out.error = read.error();
      return out;
    }
    const std::string_view raw = ls.lines();
    const NewlineUnit nl = newline_unit(probe_.encoding);
    if (raw_ && memmem(raw.data(), raw.size(), raw_->data(), raw_->size()) == nullptr) {
      // The pattern's bytes are not there: no line matches, and nothing is decoded.
      out.result.lines = count_lines(raw, nl, ls.at_eof);
    } else if (utf8_family(probe_.encoding) && search_.takes_raw_utf8()) {
      // A literal: only the lines it finds are checked (and decoded when ill-formed).
      if (!search_.search_raw_utf8(raw, job_.cancel.get(), &details_, out.result))
        out.cancelled = true;
    } else {
      std::string_view text = raw;
      if (!utf8_family(probe_.encoding) || !utf8_valid(raw)) {
        buf.decoded.clear();
        decode_chunk_append(raw, probe_.encoding, buf.decoded);
        text = buf.decoded;
      }
      if (!search_.search(text, job_.cancel.get(), &details_, out.result)) out.cancelled = true;
    }
    // Long lines leave large buffers behind: let them go.
    if (ls.bytes.capacity() > 4 * kReadBudget) std::string().swap(ls.bytes);
    if (buf.decoded.capacity() > 4 * kReadBudget) std::string().swap(buf.decoded);
    return out;
  }

  const SearchJob& job_;
  const ProbeFile& probe_;
  SegmentSearch search_;
  Progress& progress_;
  std::optional<std::string> raw_;
  std::atomic<bool> details_{true};  // hit lines still get previews and columns
  std::atomic<bool> stop_{false};    // the search ended: segments not started do nothing
  std::uint64_t lines_ = 0;          // lines of the segments taken
};

void run_probe_search(const SearchJob& job) {
  Progress progress(job);
  auto probe = open_probe_source(job.request.path, job.request.encoding);
  if (!probe) {
    progress.finish(probe.error().message, 0);
  } else {
    auto matcher = prepare_search_matcher(job.request.pattern, job.request.is_regex,
                                          job.request.case_sensitive);
    if (!matcher) {
      progress.finish("搜索失败：" + matcher.error().message, std::nullopt);
    } else {
      Searcher searcher(job, *probe, *matcher, progress);
      const SearchEnd end = searcher.run();
      switch (end.stop) {
        case Stop::Done:
          progress.finish(std::nullopt, searcher.scanned());
          break;
        case Stop::Cancelled:
          progress.finish(std::string(kSearchCancelledText), std::nullopt);
          break;
        case Stop::Failed:
          progress.finish("搜索失败：" + end.message, std::nullopt);
          break;
      }
    }
  }
  (void)job.state->registry.with([&](ProbeRegistry& r) { finish_probe_job(r, job.job_id); });
}

}  // namespace

AppResult<std::string> start_probe_search(ProbeState& state, ProbeEmit emit,
                                          SearchRequest request) {
  if (request.pattern.empty() || request.pattern.size() > kMaxSearchPatternBytes)
    return std::unexpected(app_error(AppErrorKind::Invalid, "搜索内容不能为空或超过 64 KiB"));
  if (request.is_regex) {
    auto re = build_search_regex(request.pattern, request.case_sensitive);
    if (!re) return std::unexpected(re.error());
  }
  SearchJob job{&state, std::move(emit), std::move(request), new_probe_job_id("search-"),
                std::make_shared<std::atomic<bool>>(false)};
  auto registered = state.registry.with(
      [&](ProbeRegistry& r) { return register_probe_job(r, job.job_id, job.cancel); });
  if (!registered) return std::unexpected(registered.error());
  if (!*registered)
    return std::unexpected(app_error(AppErrorKind::Unsupported, std::string(kProbeJobLimitText)));
  const std::string id = job.job_id;
  if (!state.start_job_thread([job = std::move(job)] { run_probe_search(job); })) {
    (void)state.registry.with([&](ProbeRegistry& r) { finish_probe_job(r, id); });
    return std::unexpected(app_error(AppErrorKind::Internal, "无法启动后台搜索任务"));
  }
  return id;
}

}  // namespace kl
