// The background search of a large file: chunks of whole lines, decoded and matched line by
// line, hits batched into "sm://probe-search-progress" events (200 hits, 512 KiB or 200 ms),
// at most 2,000 hits sent while the totals count all, and one final event.
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "services/probe/probe_jobs.hpp"
#include "text/encoding.hpp"
#include "text/line_reads.hpp"
#include "text/search_chunk.hpp"
#include "text/search_matcher.hpp"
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

  // A hit line past the sent ones: only the totals move.
  void count_line(std::uint32_t count) {
    total_matches_ += count;
    ++hit_lines_;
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

class Searcher {
 public:
  Searcher(const SearchJob& job, const ProbeFile& probe, const SearchMatcher& matcher,
           Progress& progress)
      : job_(job), probe_(probe), matcher_(matcher), progress_(progress) {
    if (matcher.form() == SearchForm::ExactLiteral)
      raw_ = raw_form(job.request.pattern, probe.encoding);
    if (utf8_family(probe.encoding)) scanner_ = ChunkScanner::make(matcher);
  }

  SearchEnd run() {
    const NewlineUnit nl = newline_unit(probe_.encoding);
    std::uint64_t offset = probe_.bom_length;
    while (true) {
      if (cancelled()) return {Stop::Cancelled, {}};
      if (auto read = read_lines_into(probe_, offset, job_.cancel.get(), chunk_); !read) {
        if (read.error().kind == ProbeIoKind::Interrupted) return {Stop::Cancelled, {}};
        return {Stop::Failed, "读取失败：" + read.error().message};
      }
      LineChunk* chunk = &chunk_;
      std::vector<LineSpan>& lines = chunk->spans;
      const std::size_t tail_from = lines.empty() ? 0 : lines.back().end + nl.width;
      if (chunk->at_eof && tail_from < chunk->bytes.size())
        lines.push_back({tail_from, chunk->bytes.size()});
      const std::string_view bytes = chunk->bytes;
      if (raw_ && memmem(bytes.data(), bytes.size(), raw_->data(), raw_->size()) == nullptr) {
        next_line_ += lines.size();
      } else if (!match_chunk(bytes, lines)) {
        return {Stop::Cancelled, {}};
      }
      progress_.feed_lines(next_line_ - 1);
      if (chunk->at_eof) break;
      offset = chunk->next_offset;
    }
    if (auto r = check_file_unchanged(probe_); !r) return {Stop::Failed, r.error().message};
    return {Stop::Done, {}};
  }

  std::uint64_t scanned() const { return next_line_ - 1; }

 private:
  bool cancelled() const { return job_.cancel->load(std::memory_order_relaxed); }

  bool match_chunk(std::string_view bytes, const std::vector<LineSpan>& lines) {
    if (lines.empty()) return true;
    // The chunk's whole lines; bytes after them belong to the next chunk.
    const std::string_view whole = bytes.substr(0, std::min(bytes.size(), lines.back().end + 1));
    // Valid UTF-8 is its own decoding: lines are matched in place.
    const bool in_place = utf8_family(probe_.encoding) && utf8_valid(whole);
    if (in_place && scanner_ && scanner_->begin(whole)) return scan_lines(whole, lines);
    for (const LineSpan& s : lines) {
      if (cancelled()) return false;
      std::string_view line = bytes.substr(s.start, s.end - s.start);
      if (!in_place) {
        decoded_.clear();
        decode_chunk_append(line, probe_.encoding, decoded_);
        line = decoded_;
      }
      if (!match_line(line)) return false;
    }
    return true;
  }

  // Walks the chunk's matches found over all its lines at once (ChunkScanner): a line holding
  // a match is matched on its own while hits are still sent; past them its matches are only
  // counted here. A match running over a line's end sends that line back to per-line matching.
  bool scan_lines(std::string_view chunk, const std::vector<LineSpan>& lines) {
    const std::uint64_t first = next_line_;
    std::size_t j = 0;    // the line of the current position
    std::size_t pos = 0;  // where the next search starts
    std::size_t last_end = std::string_view::npos;
    std::size_t counting = std::string_view::npos;  // the line whose matches are being counted
    std::uint32_t count = 0;
    std::uint64_t seen = 0;
    const auto flush = [&] {
      if (counting != std::string_view::npos) progress_.count_line(count);
      counting = std::string_view::npos;
      count = 0;
    };
    while (j < lines.size()) {
      if (++seen % 1024 == 0 && cancelled()) return false;
      const auto m = scanner_->find(chunk, pos);
      if (!m) break;
      const bool empty = m->start == m->end;
      if (empty && m->start == last_end) {
        // No empty match where the previous match ended: try one character later.
        pos = next_char_end(chunk, m->start);
        continue;
      }
      while (j < lines.size() && lines[j].end < m->start) ++j;
      if (j == lines.size()) break;
      const LineSpan& line = lines[j];
      if (m->end > line.end || !progress_.full()) {
        // The line on its own: a hit while hits are sent, or a match that runs past its end.
        if (counting == j) {
          counting = std::string_view::npos;
          count = 0;
        }
        flush();
        if (cancelled()) return false;
        next_line_ = first + j;
        if (!match_line(chunk.substr(line.start, line.end - line.start))) return false;
        pos = line.end + 1;
        last_end = std::string_view::npos;
        ++j;
        continue;
      }
      if (counting != j) {
        flush();
        counting = j;
      }
      if (count != UINT32_MAX) ++count;
      last_end = m->end;
      pos = empty ? next_char_end(chunk, m->end) : m->end;
    }
    flush();
    next_line_ = first + lines.size();
    return true;
  }

  // Matches one decoded line (its CR dropped) and advances the line number. Past the sent hits
  // only the matches are counted.
  bool match_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (progress_.full()) {
      const auto n = count_probe_matches(matcher_, line, job_.cancel.get());
      if (!n || cancelled()) return false;
      if (*n > 0) progress_.count_line(*n);
    } else {
      auto m = match_probe_line(matcher_, line, job_.cancel.get());
      if (!m || cancelled()) return false;
      if (m->count > 0)
        progress_.feed_hit(
            ProbeHit{next_line_, build_hit_preview(line), std::move(m->columns), m->count});
    }
    ++next_line_;
    return true;
  }

  const SearchJob& job_;
  const ProbeFile& probe_;
  const SearchMatcher& matcher_;
  Progress& progress_;
  std::optional<std::string> raw_;
  std::optional<ChunkScanner> scanner_;
  LineChunk chunk_;
  std::string decoded_;
  std::uint64_t next_line_ = 1;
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
