// The page-image cache and the prefetch of neighbouring pages. Pages are cached by
// (docId, page, zoom truncated to an integer), bounded by entry count and by bytes, evicted in
// insertion order. Neighbours are rendered shortly after a page is asked for, by a small
// bounded pool of worker threads, at most one job per (docId, page) at a time. A page that is
// asked for on screen always goes first: while one is being rendered no prefetch job starts
// (most engines render one page at a time; the PDF engine may draw an on-screen page on a copy
// of its document beside a render already running, see OnScreenRender), and prefetch jobs
// for pages the reader has left are dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reader/core/reader_core.hpp"

namespace kl {

// Zoom truncated toward zero and clamped to i32; NaN gives 0.
std::int32_t zoom_key(float zoom);

// Refused page numbers: 0 is left to the engine; above u32 is "页码超出范围：{}".
inline constexpr std::uint64_t kMaxPageNumber = 0xFFFF'FFFFULL;

// The page image from the cache or rendered now (then cached). Page numbers count from 1.
// This is the on-screen request: prefetch work waits while it renders.
ReaderResult<RenderedImage> render_page_cached(ReaderCore& core, const std::string& doc_id,
                                               std::uint64_t page, float zoom);
std::optional<RenderedImage> page_cache_get(ReaderCore& core, const std::string& doc_id,
                                            std::uint32_t page, std::int32_t zoom_key);
// Inserts and evicts (more than the entry bound or the byte budget: oldest first).
void page_cache_put(ReaderCore& core, PageKey key, RenderedImage image);

// How far from the page last asked for a queued prefetch job stays worth rendering.
inline constexpr std::uint32_t kPrefetchKeepDistance = 4;

// Schedules page-1, page-2, page+1, page+2 (those >= 1) unless cached or already in flight.
void prefetch_neighbours(ReaderCore& core, const std::string& doc_id, std::uint64_t page,
                         float zoom);

struct PrefetchJob {
  std::string doc_id;
  std::uint32_t page = 0;
  float zoom = 0;
  std::chrono::steady_clock::time_point due;
};

// A fixed number of worker threads, started on first use and joined on destruction. Each job
// waits until its due time (the prefetch delay after scheduling), renders through the page
// cache, and leaves the in-flight set.
class PrefetchPool {
 public:
  PrefetchPool(ReaderCore& core, std::size_t threads, std::size_t max_queue);
  ~PrefetchPool();
  PrefetchPool(const PrefetchPool&) = delete;
  PrefetchPool& operator=(const PrefetchPool&) = delete;

  void submit(PrefetchJob job);
  // Stops the workers (a job being drawn is finished, the queued ones are dropped) and joins
  // them; later jobs are dropped as they come. The destructor does it too.
  void stop_and_join();

  // Held while a page asked for on screen is rendered: no queued job starts meanwhile, the
  // queued job for that very page is dropped (the request renders it), and so are the queued
  // jobs of the same document more than kPrefetchKeepDistance pages away.
  class Visible {
   public:
    Visible(PrefetchPool& pool, const std::string& doc_id, std::uint32_t page);
    ~Visible();
    Visible(const Visible&) = delete;
    Visible& operator=(const Visible&) = delete;

   private:
    PrefetchPool& pool_;
  };

  // Waits until no on-screen render is running, at most `limit`; false when stopping. Other
  // background work (the thumbnail warm-up) uses it to stay behind on-screen requests too.
  bool wait_until_quiet(std::chrono::milliseconds limit);
  // For tests: queued jobs, and jobs dropped because the reader moved on.
  std::size_t queued() const;
  std::size_t dropped_stale() const;
  // For tests and benchmarks: the most jobs that ever ran at once, and workers started.
  std::size_t peak_running() const;
  std::size_t workers_started() const;
  // Waits until no job is queued or running.
  void wait_idle();

 private:
  void worker();
  void finish(const PrefetchJob& job);

  ReaderCore& core_;
  const std::size_t threads_;
  const std::size_t max_queue_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<PrefetchJob> queue_;
  std::vector<std::thread> workers_;
  std::size_t running_ = 0;
  std::size_t peak_ = 0;
  std::size_t visible_ = 0;  // on-screen renders in progress
  std::size_t dropped_stale_ = 0;
  bool stop_ = false;
};

}  // namespace kl
