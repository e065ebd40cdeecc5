// Thumbnails at two levels: a bounded memory map for this process and the reading store's
// table, trusted only while the file's size and mtime are unchanged. A warm-up thread renders
// the first thumbnails of a newly opened bitmap document ahead of the pages' requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <string>
#include <string_view>

#include "reader/core/reader_core.hpp"

namespace kl {

// The MIME types written to and accepted from the store: png, jpeg, webp, gif, bmp, avif.
std::optional<std::string_view> cacheable_image_mime(std::string_view mime);

ReaderResult<RenderedImage> get_thumbnail(ReaderCore& core, const std::string& doc_id,
                                          std::uint64_t page);
void remember_thumbnail(ReaderCore& core, const std::string& doc_id, std::uint32_t page,
                        RenderedImage image);

// Starts the warm-up of a just-opened document: on disk, bitmap pages, at least 2 pages, and
// not yet warmed in this process. Returns whether a thread was started.
bool start_thumbnail_warm_up(const ReaderCorePtr& core, const Document& doc);
// The warm-up body: pages 1..min(pages, 24), a pause after each, stopping at the first
// failure or when the core is being destroyed.
void warm_thumbnails(ReaderCore& core, std::string doc_id, std::uint64_t pages);

// The warm-up threads of a core: one per warmed document, owned by the core and joined when
// it is destroyed (after asking them to stop), so none outlives the caches and engines it
// uses, also when the process exits while a warm-up is running.
class WarmUpThreads {
 public:
  WarmUpThreads() = default;
  ~WarmUpThreads();
  WarmUpThreads(const WarmUpThreads&) = delete;
  WarmUpThreads& operator=(const WarmUpThreads&) = delete;

  // Runs `body` on a new thread; false when no thread could be started or the core is
  // stopping. Threads that have finished are joined here.
  bool start(std::function<void()> body);
  // Waits `d`, or less when asked to stop; false when stopping.
  bool pause(std::chrono::milliseconds d);
  bool stopping();
  // Asks every thread to stop and joins them; later starts are refused.
  void stop_and_join();

 private:
  struct Slot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<Slot> slots_;
};

}  // namespace kl
