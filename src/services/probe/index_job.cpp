// The line-index build: one pass over the file on the job's thread, progress at most every
// 200 ms, exactly one final event, and the index published only by the newest build of a path
// while the file is unchanged.
//
// The final event carries "error": null, or the failure's text when the build failed (the file
// could not be opened, changed, could not be read, or the index was over budget). `cancelled`
// is true only when the build was cancelled or superseded by a newer build of the same path.
// Its "lines" is the file's line count when the index was published or confirmed, 0 otherwise,
// so a listener learns the total without asking again.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "services/probe/probe_jobs.hpp"
#include "text/line_reads.hpp"

namespace kl {

namespace {

struct IndexJob {
  ProbeState* state = nullptr;
  ProbeEmit emit;
  std::string path;
  std::optional<TextEncoding> encoding;
  std::string job_id;
  JobFlag cancel;
  std::uint64_t generation = 0;
};

struct IndexOutcome {
  std::uint64_t scanned = 0;
  bool cancelled = false;
  std::optional<std::string> error;
  // The file's line count when the build published or confirmed an index, else 0.
  std::uint64_t lines = 0;
};

void emit_index_progress(const IndexJob& job, std::optional<TextEncoding> enc,
                         std::uint64_t scanned, std::uint64_t total, std::uint64_t lines, bool done,
                         const IndexOutcome* final_outcome) {
  nlohmann::ordered_json o;
  o["path"] = job.path;
  o["encoding"] = enc ? nlohmann::ordered_json(to_string(*enc)) : nlohmann::ordered_json(nullptr);
  o["scannedBytes"] = scanned;
  o["totalBytes"] = total;
  o["lines"] = lines;
  o["done"] = done;
  o["cancelled"] = final_outcome ? final_outcome->cancelled : false;
  if (final_outcome)
    o["error"] = final_outcome->error ? nlohmann::ordered_json(*final_outcome->error)
                                      : nlohmann::ordered_json(nullptr);
  try {
    job.emit(kIndexProgressEvent, o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // A failed emission is ignored.
  }
}

IndexOutcome failed(std::uint64_t scanned, std::string text) {
  return IndexOutcome{scanned, false, std::move(text)};
}

// Runs `fn` under the probe lock; the poisoned text when the lock is poisoned.
template <typename F>
auto under_lock(const IndexJob& job, F&& fn) {
  return job.state->registry.with(std::forward<F>(fn));
}

IndexOutcome build_from(const IndexJob& job, const ProbeFile& probe, std::uint64_t total) {
  if (auto cached = job.state->cached_line_index(job.path, probe)) {
    if (auto r = check_file_unchanged(probe); !r) return failed(total, r.error().message);
    auto completed = under_lock(
        job, [&](ProbeRegistry& r) { return complete_cached_index(r, job.path, job.generation); });
    if (!completed) return failed(total, completed.error().message);
    return IndexOutcome{total, !*completed, std::nullopt, *completed ? cached->total_lines : 0};
  }
  auto index = scan_line_index(probe, job.cancel.get(), [&](const IndexScanProgress& p) {
    emit_index_progress(job, probe.encoding, p.scanned_bytes, total, p.lines, false, nullptr);
  });
  auto end_build = [&] {
    (void)under_lock(job, [&](ProbeRegistry& r) { end_index_build(r, job.path, job.generation); });
  };
  if (!index) {
    end_build();
    if (index.error().kind == ProbeIoKind::Interrupted) return IndexOutcome{0, true, std::nullopt};
    return failed(0, index.error().message);
  }
  if (auto r = check_file_unchanged(probe); !r) {
    end_build();
    return failed(total, r.error().message);
  }
  const std::uint64_t lines = index->total_lines;
  auto shared = std::make_shared<const LineIndex>(std::move(*index));
  auto published = under_lock(job, [&](ProbeRegistry& r) {
    bool ok =
        publish_line_index(r, job.path, job.generation, shared, probe.fingerprint, probe.encoding);
    if (!ok) end_index_build(r, job.path, job.generation);
    return ok;
  });
  if (!published) return failed(total, published.error().message);
  return IndexOutcome{total, !*published, std::nullopt, *published ? lines : 0};
}

void build_line_index(const IndexJob& job) {
  auto probe = open_probe_source(job.path, job.encoding);
  if (!probe) {
    (void)under_lock(job, [&](ProbeRegistry& r) { end_index_build(r, job.path, job.generation); });
    IndexOutcome out = failed(0, probe.error().message);
    emit_index_progress(job, std::nullopt, 0, 0, 0, true, &out);
  } else {
    const std::uint64_t total =
        probe->size > probe->bom_length ? probe->size - probe->bom_length : 0;
    IndexOutcome out = build_from(job, *probe, total);
    emit_index_progress(job, probe->encoding, out.scanned, total, out.lines, true, &out);
  }
  (void)under_lock(job, [&](ProbeRegistry& r) { finish_probe_job(r, job.job_id); });
}

}  // namespace

AppResult<void> start_index_build(ProbeState& state, ProbeEmit emit, const std::string& path,
                                  std::optional<TextEncoding> encoding) {
  IndexJob job{&state,
               std::move(emit),
               path,
               encoding,
               new_probe_job_id("index-"),
               std::make_shared<std::atomic<bool>>(false),
               0};
  auto begun = state.registry.with(
      [&](ProbeRegistry& r) { return begin_index_build(r, path, job.job_id, job.cancel); });
  if (!begun) return std::unexpected(begun.error());
  if (!*begun)
    return std::unexpected(app_error(AppErrorKind::Unsupported, std::string(kProbeJobLimitText)));
  job.generation = **begun;
  const std::string id = job.job_id;
  if (!state.start_job_thread([job = std::move(job)] { build_line_index(job); })) {
    (void)state.registry.with([&](ProbeRegistry& r) {
      end_index_build(r, path, 0);
      finish_probe_job(r, id);
    });
    return std::unexpected(app_error(AppErrorKind::Internal, "无法启动后台索引任务"));
  }
  return {};
}

}  // namespace kl
