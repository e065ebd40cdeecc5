/*
 * Serves page images through a bounded cache and renders neighbouring pages ahead of time on
 * worker threads. An on-screen request looks in the cache, registers with the pool, looks again
 * and only then renders; a prefetch job takes the same render path once it is due and no on-screen
 * render is running. The core's in-flight set keeps a page from being queued twice: scheduling
 * inserts its key, and finish erases it when the job was rendered or pushed out. The pool's mutex
 * is released before rendering and before finish, which takes a lock of the core.
 */
#include "reader/core/page_cache.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "reader/core/documents.hpp"

namespace kl {

std::int32_t zoom_key(float zoom) {
  if (std::isnan(zoom)) return 0;
  double t = std::trunc(double(zoom));
  // The range is checked before the cast because converting an out-of-range double to an integer
  // is undefined. 1.9 gives 1, -1.9 gives -1, and infinity gives the maximum.
  if (t <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(t);
}

std::optional<RenderedImage> page_cache_get(ReaderCore& core, const std::string& doc_id,
                                            std::uint32_t page, std::int32_t zkey) {
  return cache_get(core.page_cache, PageKey{doc_id, page, zkey});
}

// A poisoned lock skips the insert without an error; the page is then simply rendered again when
// next asked for.
void page_cache_put(ReaderCore& core, PageKey key, RenderedImage image) {
  if (auto l = core.page_cache.lock())
    (*l)->put(std::move(key), std::move(image), core.opts.page_cache_entries,
              core.opts.page_cache_bytes);
}

namespace {

// Used by on-screen requests and workers alike. An error from the lookup, the engine choice or the
// render returns before the insert, so failures are not cached and the next request tries again.
ReaderResult<RenderedImage> render_through_cache(ReaderCore& core, const std::string& doc_id,
                                                 std::uint32_t p, std::int32_t zkey, float zoom) {
  auto doc = get_document(core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto engine = engine_for_document(core.engines, *doc);
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto image = (*engine)->render_page(*doc, p, zoom);
  if (!image) return image;
  // The caller gets the image it rendered even when other insertions evict it at once.
  page_cache_put(core, PageKey{doc_id, p, zkey}, *image);
  return image;
}

}  // namespace

ReaderResult<RenderedImage> render_page_cached(ReaderCore& core, const std::string& doc_id,
                                               std::uint64_t page, float zoom) {
  // Keys hold 32-bit pages: a larger number would alias another page.
  if (page > kMaxPageNumber)
    return std::unexpected(reader_error_generic(fmt::format("页码超出范围：{}", page)));
  const auto p = std::uint32_t(page);
  const std::int32_t zkey = zoom_key(zoom);
  if (auto hit = page_cache_get(core, doc_id, p, zkey)) return std::move(*hit);
  // Lives until the function returns, on whichever path, so queued jobs are held back for the
  // whole render. Without a pool there is nothing to hold back.
  std::optional<PrefetchPool::Visible> first;
  if (core.prefetch_pool) first.emplace(*core.prefetch_pool, doc_id, p);
  // A prefetch that finished while this request waited has left the page in the cache.
  if (auto hit = page_cache_get(core, doc_id, p, zkey)) return std::move(*hit);
  OnScreenRender on_screen;
  return render_through_cache(core, doc_id, p, zkey, zoom);
}

void prefetch_neighbours(ReaderCore& core, const std::string& doc_id, std::uint64_t page,
                         float zoom) {
  if (page > kMaxPageNumber || !core.prefetch_pool) return;
  // Signed 64-bit, so that for page 1 the candidates 0 and -1 fall below 1 and are skipped instead
  // of wrapping to huge page numbers.
  const std::int64_t p = std::int64_t(page);
  const std::int32_t zkey = zoom_key(zoom);
  for (std::int64_t c : {p - 1, p - 2, p + 1, p + 2}) {
    if (c < 1 || std::uint64_t(c) > kMaxPageNumber) continue;
    const auto cp = std::uint32_t(c);
    if (page_cache_get(core, doc_id, cp, zkey)) continue;
    {
      // The lock must end before submit, which may call finish for a job it drops and so take this
      // same lock.
      auto l = core.prefetching.lock();
      if (!l) return;
      // The key has no zoom: a page in flight at one zoom is not scheduled again at another until
      // its job has finished.
      if (!(*l)->insert(ThumbKey{doc_id, cp}).second) continue;
    }
    core.prefetch_pool->submit(PrefetchJob{doc_id, cp, zoom,
                                           std::chrono::steady_clock::now() +
                                               core.opts.prefetch_delay});
  }
}

PrefetchPool::PrefetchPool(ReaderCore& core, std::size_t threads, std::size_t max_queue)
    : core_(core), threads_(std::max<std::size_t>(threads, 1)), max_queue_(max_queue) {}

PrefetchPool::Visible::Visible(PrefetchPool& pool, const std::string& doc_id, std::uint32_t page)
    : pool_(pool) {
  std::vector<PrefetchJob> dropped;
  {
    std::lock_guard g(pool_.mu_);
    ++pool_.visible_;
    std::erase_if(pool_.queue_, [&](PrefetchJob& job) {
      if (job.doc_id != doc_id) return false;
      // Larger minus smaller, as the unsigned difference would wrap. With page 10 on screen, jobs
      // for 6 to 9 and 11 to 14 stay, 5 and 15 are dropped as stale, and 10 itself is dropped
      // without being counted.
      const std::uint32_t gap = job.page > page ? job.page - page : page - job.page;
      if (gap != 0 && gap <= kPrefetchKeepDistance) return false;
      if (gap != 0) ++pool_.dropped_stale_;
      dropped.push_back(std::move(job));
      return true;
    });
    // Dropping jobs can empty the queue while no worker is running, and then no worker would wake
    // wait_idle.
    if (pool_.queue_.empty() && pool_.running_ == 0) pool_.idle_cv_.notify_all();
  }
  for (const auto& job : dropped) pool_.finish(job);
}

PrefetchPool::Visible::~Visible() {
  {
    std::lock_guard g(pool_.mu_);
    --pool_.visible_;
  }
  // Held-back workers and callers of wait_until_quiet share this condition, so all are woken.
  // visible_ is a count because several on-screen renders may overlap.
  pool_.cv_.notify_all();
}

// Also returns true when the limit runs out with a render still going; only stopping gives false.
bool PrefetchPool::wait_until_quiet(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit, [&] { return stop_ || visible_ == 0; });
  return !stop_;
}

std::size_t PrefetchPool::queued() const {
  std::lock_guard g(mu_);
  return queue_.size();
}

std::size_t PrefetchPool::dropped_stale() const {
  std::lock_guard g(mu_);
  return dropped_stale_;
}

PrefetchPool::~PrefetchPool() { stop_and_join(); }

void PrefetchPool::stop_and_join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard g(mu_);
    stop_ = true;
    // Swapped out under the lock, so a second call finds no threads to join. The join itself runs
    // unlocked, because a worker needs mu_ to wake and leave.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers) t.join();
}

void PrefetchPool::submit(PrefetchJob job) {
  std::optional<PrefetchJob> dropped;
  {
    std::lock_guard g(mu_);
    if (stop_) {
      dropped = std::move(job);
    } else {
      // A long burst of requests keeps only the newest jobs: the oldest are for pages the
      // reader has already left.
      if (queue_.size() >= max_queue_ && !queue_.empty()) {
        dropped = std::move(queue_.front());
        queue_.pop_front();
      }
      queue_.push_back(std::move(job));
      // Adds a thread only when the jobs queued and running outnumber the threads. With a limit of
      // 2, the first job starts one, a second job arriving before the first is done starts
      // another, and a third starts none.
      if (workers_.size() < threads_ && workers_.size() < queue_.size() + running_)
        workers_.emplace_back([this] { worker(); });
    }
  }
  cv_.notify_one();
  if (dropped) finish(*dropped);
}

// Runs after failed renders too, so the page can be scheduled again.
void PrefetchPool::finish(const PrefetchJob& job) {
  if (auto l = core_.prefetching.lock()) (*l)->erase(ThumbKey{job.doc_id, job.page});
}

void PrefetchPool::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    // Jobs are queued in due order (same delay for all), so the front is due first.
    auto due = queue_.front().due;
    // Only stopping ends this wait early. The lock is released meanwhile, so the front may be gone
    // or be a later job, and it is checked again below.
    if (cv_.wait_until(lk, due, [&] { return stop_; })) return;
    if (queue_.empty() || queue_.front().due > std::chrono::steady_clock::now()) continue;
    // Never ahead of a page the reader is waiting for: the job starts once it is done (and
    // may have been dropped meanwhile).
    if (visible_ > 0) {
      cv_.wait(lk, [&] { return stop_ || visible_ == 0; });
      continue;
    }
    PrefetchJob job = std::move(queue_.front());
    queue_.pop_front();
    // Raised under the same lock as the pop, so wait_idle cannot see an empty queue and nothing
    // running while this job is in hand.
    ++running_;
    peak_ = std::max(peak_, running_);
    lk.unlock();
    // Failures are quiet; a page rendered meanwhile on request is not rendered again.
    if (!page_cache_get(core_, job.doc_id, job.page, zoom_key(job.zoom)))
      (void)render_through_cache(core_, job.doc_id, job.page, zoom_key(job.zoom), job.zoom);
    // Comes before running_ falls, so a rendered job's key is already erased when wait_idle sees
    // it done.
    finish(job);
    lk.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

std::size_t PrefetchPool::peak_running() const {
  std::lock_guard g(mu_);
  return peak_;
}

// Gives 0 after stop_and_join, which empties the vector.
std::size_t PrefetchPool::workers_started() const {
  std::lock_guard g(mu_);
  return workers_.size();
}

void PrefetchPool::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

}  // namespace kl
