/*
 * Keeps the registry of background probe jobs and the cache of line indexes, and runs the job
 * threads. An index build takes a slot and a generation number in begin_index_build, and may mark
 * its path complete or publish only while the path's entry still holds that number. Cancelling
 * just sets a shared flag: the job keeps its slot until finish_probe_job removes it. Registry
 * operations run under the probe lock, the thread list under its own mutex.
 */
#include "services/probe/probe_state.hpp"

#include "base/ids.hpp"
#include "base/log.hpp"
#include "text/probe_file.hpp"

namespace kl {

std::uint8_t newline_kind_of(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf16Le:
      return 1;
    case TextEncoding::Utf16Be:
      return 2;
    default:
      return 0;
  }
}

bool register_probe_job(ProbeRegistry& r, const std::string& job_id, JobFlag flag) {
  // With seven jobs registered an eighth is accepted; with eight the call changes nothing.
  if (r.jobs.size() >= kMaxProbeJobs) return false;
  r.jobs[job_id] = std::move(flag);
  return true;
}

void finish_probe_job(ProbeRegistry& r, const std::string& job_id) {
  r.jobs.erase(job_id);
  // Matched by job id, not path: a superseded build that ends late must not remove the newer
  // build's mapping.
  std::erase_if(r.index_jobs, [&](const auto& kv) { return kv.second == job_id; });
}

std::optional<std::uint64_t> begin_index_build(ProbeRegistry& r, const std::string& path,
                                               const std::string& job_id, JobFlag flag) {
  if (!register_probe_job(r, job_id, std::move(flag))) return std::nullopt;
  auto [it, fresh] = r.index_jobs.try_emplace(path, job_id);
  if (!fresh) {
    const std::string older = std::exchange(it->second, job_id);
    // The older build still counts towards the job limit until its thread finishes.
    if (auto j = r.jobs.find(older); j != r.jobs.end()) j->second->store(true);
  }
  // Counts up from 1, so an entry recreated after eviction, with generation 0, matches no build.
  const std::uint64_t g = ++r.generation;
  // An index already published for the path stays in place and can still be looked up while the
  // new build runs.
  IndexEntry& e = r.line_indexes[path];
  e.generation = g;
  e.progress = 0.0f;
  trim_index_cache(r, path);
  return g;
}

void end_index_build(ProbeRegistry& r, const std::string& path, std::uint64_t) {
  (void)r.line_indexes[path];
}

bool complete_cached_index(ProbeRegistry& r, const std::string& path, std::uint64_t generation) {
  IndexEntry& e = r.line_indexes[path];
  if (e.generation != generation) return false;
  e.progress = 1.0f;
  return true;
}

bool publish_line_index(ProbeRegistry& r, const std::string& path, std::uint64_t generation,
                        std::shared_ptr<const LineIndex> index, FileFingerprint fingerprint,
                        TextEncoding enc) {
  IndexEntry& e = r.line_indexes[path];
  // If build 4 started while build 3 was scanning, the entry holds 4 and the result of 3 is
  // dropped here.
  if (e.generation != generation) return false;
  e.index = std::move(index);
  e.fingerprint = std::move(fingerprint);
  e.newline_kind = newline_kind_of(enc);
  e.progress = 1.0f;
  trim_index_cache(r, path);
  return true;
}

void trim_index_cache(ProbeRegistry& r, const std::string& protected_path) {
  while (true) {
    // Recounted after every eviction, since removing one entry can free many checkpoints or none.
    std::size_t checkpoints = 0;
    for (const auto& [path, e] : r.line_indexes)
      if (e.index) checkpoints += e.index->checkpoints.size();
    if (r.line_indexes.size() <= kMaxIndexEntries && checkpoints <= kMaxCachedCheckpoints) return;
    auto victim = r.line_indexes.begin();
    while (victim != r.line_indexes.end() && victim->first == protected_path) ++victim;
    // Only the protected path is left: it stays even when its index alone exceeds the checkpoint
    // limit.
    if (victim == r.line_indexes.end()) return;
    const std::string path = victim->first;
    r.line_indexes.erase(victim);
    // The evicted entry carried the generation, so a build still running for this path could no
    // longer publish.
    if (auto j = r.index_jobs.find(path); j != r.index_jobs.end())
      if (auto f = r.jobs.find(j->second); f != r.jobs.end()) f->second->store(true);
  }
}

std::shared_ptr<const LineIndex> lookup_line_index(const ProbeRegistry& r, const std::string& path,
                                                   TextEncoding enc,
                                                   const FileFingerprint& fingerprint) {
  auto it = r.line_indexes.find(path);
  if (it == r.line_indexes.end()) return nullptr;
  const IndexEntry& e = it->second;
  // Byte-wise encodings share kind 0, so an index built under one of them also serves another.
  if (e.newline_kind != newline_kind_of(enc) || !e.fingerprint || *e.fingerprint != fingerprint ||
      !e.index)
    return nullptr;
  return e.index;
}

std::string new_probe_job_id(std::string_view prefix) {
  return std::string(prefix) + format_uuid();
}

ProbeState::ProbeState(std::string poisoned_text) : registry(std::move(poisoned_text)) {}

ProbeState::~ProbeState() {
  (void)registry.with([](ProbeRegistry& r) {
    // Flags are set before joining, so jobs can stop early; the lock is released by then because
    // they need it to unregister.
    for (auto& [id, flag] : r.jobs) flag->store(true);
  });
  join_all();
}

std::shared_ptr<const LineIndex> ProbeState::cached_line_index(const std::string& path,
                                                               const ProbeFile& probe) {
  auto found = registry.with_or(std::shared_ptr<const LineIndex>(), [&](ProbeRegistry& r) {
    return lookup_line_index(r, path, probe.encoding, probe.fingerprint);
  });
  // The newline kind cannot tell UTF-8 with a mark from UTF-8 without, so the first checkpoint
  // must also lie at this probe's content start.
  if (!found || found->checkpoints.empty() || found->checkpoints.front().second != probe.bom_length)
    return nullptr;
  return found;
}

float ProbeState::index_progress(const std::string& path) {
  return registry.with_or(0.0f, [&](ProbeRegistry& r) {
    auto it = r.line_indexes.find(path);
    return it == r.line_indexes.end() ? 0.0f : it->second.progress;
  });
}

bool ProbeState::cancel_job(const std::string& job_id) {
  return registry.with_or(false, [&](ProbeRegistry& r) {
    auto it = r.jobs.find(job_id);
    if (it == r.jobs.end()) return false;
    it->second->store(true);
    return true;
  });
}

void ProbeState::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set after the body returns, so this join waits only for the thread's last steps.
    // Expects workers_mutex_ to be held.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ProbeState::start_job_thread(std::function<void()> body) {
  std::lock_guard lock(workers_mutex_);
  reap_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([body = std::move(body), done] {
      body();
      done->store(true);
    });
    workers_.push_back(Worker{std::move(t), std::move(done)});
  } catch (const std::system_error& e) {
    log_diag("probe job thread refused: {}", e.what());
    return false;
  }
  return true;
}

void ProbeState::join_all() {
  std::list<Worker> all;
  {
    std::lock_guard lock(workers_mutex_);
    // Taken out under the mutex and joined outside it, so a long wait does not block
    // start_job_thread.
    all.swap(workers_);
  }
  for (auto& w : all) w.thread.join();
}

}  // namespace kl
