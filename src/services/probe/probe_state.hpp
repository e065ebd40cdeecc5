// The probe's shared state: the registry of background jobs (index builds and searches, at most
// eight, each with a cancel flag its thread polls), the cache of finished line indexes keyed by
// the path text exactly as the page sent it, and the threads of the jobs, which the state owns
// and joins when it goes away, so no job outlives what it uses.
//
// The operations on ProbeRegistry expect the caller to hold the probe lock (ProbeState::lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/guarded.hpp"
#include "models/text_enums.hpp"
#include "text/file_fingerprint.hpp"
#include "text/line_index.hpp"

namespace kl {

struct ProbeFile;

inline constexpr std::size_t kMaxProbeJobs = 8;
inline constexpr std::size_t kMaxIndexEntries = 64;
inline constexpr std::size_t kMaxCachedCheckpoints = 2000000;
inline constexpr std::string_view kProbeJobLimitText = "后台探查任务已达上限，请等待或取消现有任务";

using JobFlag = std::shared_ptr<std::atomic<bool>>;

// 0: byte-wise encodings, 1: utf16le, 2: utf16be, 3: no published index.
std::uint8_t newline_kind_of(TextEncoding enc);

struct IndexEntry {
  std::optional<FileFingerprint> fingerprint;
  std::uint8_t newline_kind = 3;
  std::shared_ptr<const LineIndex> index;
  std::uint64_t generation = 0;
  float progress = 0.0f;  // 0.0 while a build runs or none finished; 1.0 once built
};

struct ProbeRegistry {
  std::unordered_map<std::string, IndexEntry> line_indexes;
  std::unordered_map<std::string, JobFlag> jobs;
  std::unordered_map<std::string, std::string> index_jobs;  // path -> newest index job id
  std::uint64_t generation = 0;
};

bool register_probe_job(ProbeRegistry& r, const std::string& job_id, JobFlag flag);
void finish_probe_job(ProbeRegistry& r, const std::string& job_id);
// The build's generation, or none when eight jobs are registered. Supersedes (cancels) an older
// build of the same path.
std::optional<std::uint64_t> begin_index_build(ProbeRegistry& r, const std::string& path,
                                               const std::string& job_id, JobFlag flag);
void end_index_build(ProbeRegistry& r, const std::string& path, std::uint64_t generation);
bool complete_cached_index(ProbeRegistry& r, const std::string& path, std::uint64_t generation);
bool publish_line_index(ProbeRegistry& r, const std::string& path, std::uint64_t generation,
                        std::shared_ptr<const LineIndex> index, FileFingerprint fingerprint,
                        TextEncoding enc);
// At most 64 entries and 2,000,000 checkpoints; victims in the map's own order, never
// `protected_path`; a running build of an evicted path is cancelled.
void trim_index_cache(ProbeRegistry& r, const std::string& protected_path);
std::shared_ptr<const LineIndex> lookup_line_index(const ProbeRegistry& r, const std::string& path,
                                                   TextEncoding enc,
                                                   const FileFingerprint& fingerprint);

// "index-" / "search-" + a random version-4 UUID.
std::string new_probe_job_id(std::string_view prefix);

class ProbeState {
 public:
  explicit ProbeState(std::string poisoned_text);
  // Cancels every job still registered and joins every job thread.
  ~ProbeState();
  ProbeState(const ProbeState&) = delete;
  ProbeState& operator=(const ProbeState&) = delete;

  Guarded<ProbeRegistry> registry;

  // The cached index of this path for the probe's encoding, fingerprint and content start;
  // none when there is none or the lock is poisoned.
  std::shared_ptr<const LineIndex> cached_line_index(const std::string& path,
                                                     const ProbeFile& probe);
  // The progress of the path's entry; 0.0 without one or with a poisoned lock.
  float index_progress(const std::string& path);
  // Sets the job's flag; false when no such job is registered or the lock is poisoned.
  bool cancel_job(const std::string& job_id);

  // Runs `body` on a thread of its own, owned by this state. Returns false when the system
  // refuses the thread (the body is then not run).
  bool start_job_thread(std::function<void()> body);
  // Blocks until every job thread has ended (for tests and shutdown).
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
  void reap_locked();
};

}  // namespace kl
