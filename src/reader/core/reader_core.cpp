#include "reader/core/reader_core.hpp"

#include "reader/core/page_cache.hpp"
#include "reader/core/thumb_cache.hpp"

namespace kl {
namespace {
constexpr const char* kPoisoned = "阅读器状态锁已损坏，请重启应用";
}  // namespace

ReaderCore::ReaderCore(std::vector<EnginePtr> engine_list, std::shared_ptr<ThumbStore> thumb_store,
                       CoreOptions options)
    : opts(options),
      engines(std::move(engine_list)),
      documents(kPoisoned),
      document_order(kPoisoned),
      archive_paths(kPoisoned),
      entry_paths(kPoisoned),
      stamps(kPoisoned),
      page_cache(kPoisoned),
      thumb_memory(kPoisoned),
      prefetching(kPoisoned),
      warmed_documents(kPoisoned),
      store(std::move(thumb_store)),
      warm_ups(std::make_unique<WarmUpThreads>()),
      prefetch_pool(std::make_unique<PrefetchPool>(*this, opts.prefetch_threads,
                                                   opts.prefetch_queue)) {}

ReaderCore::~ReaderCore() {
  // Joined while the members still exist: the warm-up threads ask them whether to stop.
  stop_background_work();
  prefetch_pool.reset();
}

void ReaderCore::stop_background_work() {
  // The warm-ups first: they wait on the prefetch pool to be quiet.
  warm_ups->stop_and_join();
  if (prefetch_pool) prefetch_pool->stop_and_join();
}

}  // namespace kl
