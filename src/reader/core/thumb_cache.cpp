#include "reader/core/thumb_cache.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

constexpr std::array<std::string_view, 6> kCacheableMimes = {
    "image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp", "image/avif"};

}  // namespace

std::optional<std::string_view> cacheable_image_mime(std::string_view mime) {
  for (auto m : kCacheableMimes)
    if (m == mime) return m;
  return std::nullopt;
}

void remember_thumbnail(ReaderCore& core, const std::string& doc_id, std::uint32_t page,
                        RenderedImage image) {
  if (auto l = core.thumb_memory.lock())
    (*l)->put(ThumbKey{doc_id, page}, std::move(image), core.opts.thumb_memory_entries);
}

ReaderResult<RenderedImage> get_thumbnail(ReaderCore& core, const std::string& doc_id,
                                          std::uint64_t page) {
  if (page > kMaxPageNumber)
    return std::unexpected(reader_error_generic(fmt::format("页码超出范围：{}", page)));
  const auto p = std::uint32_t(page);
  if (auto hit = cache_get(core.thumb_memory, ThumbKey{doc_id, p})) return std::move(*hit);

  auto doc = get_document(core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const bool on_disk = !doc->in_memory();
  const auto size = std::int64_t(doc->meta.file.size);
  const auto mtime = doc->meta.file.mtime;

  if (on_disk && core.store) {
    if (auto row = core.store->get_thumb(doc_id, p, size, mtime)) {
      // A row of a type that is not cached is left in place and rendered again.
      if (auto mime = cacheable_image_mime(row->mime)) {
        RenderedImage img{std::move(row->bytes), std::string(*mime)};
        remember_thumbnail(core, doc_id, p, img);
        return img;
      }
    }
  }

  auto engine = engine_for_document(core.engines, *doc);
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto img = (*engine)->thumbnail(*doc, p);
  if (!img) return img;
  if (on_disk && core.store && cacheable_image_mime(img->mime) &&
      img->bytes.size() <= core.opts.thumb_store_max_bytes)
    core.store->put_thumb(doc_id, p, size, mtime, img->mime, img->bytes);
  remember_thumbnail(core, doc_id, p, *img);
  return img;
}

bool start_thumbnail_warm_up(const ReaderCorePtr& core, const Document& doc) {
  if (doc.in_memory() || doc.meta.kind != DocKind::Bitmap || doc.meta.pages < 2) return false;
  {
    auto l = core->warmed_documents.lock();
    if (!l || !(*l)->insert(doc.doc_id).second) return false;
  }
  ReaderCore& c = *core;
  if (!core->warm_ups->start(
          [&c, id = doc.doc_id, pages = doc.meta.pages] { warm_thumbnails(c, id, pages); })) {
    // No thread: the thumbnails are rendered on request instead; let a later open try again.
    if (auto l = core->warmed_documents.lock()) (*l)->erase(doc.doc_id);
    return false;
  }
  return true;
}

void warm_thumbnails(ReaderCore& core, std::string doc_id, std::uint64_t pages) {
  const std::uint64_t last = std::min<std::uint64_t>(pages, core.opts.warm_up_pages);
  for (std::uint64_t page = 1; page <= last; ++page) {
    // Pages asked for on screen go first; a long run of them only delays the warm-up.
    if (core.prefetch_pool && !core.prefetch_pool->wait_until_quiet(std::chrono::seconds(2)))
      return;
    if (core.warm_ups->stopping() || !get_thumbnail(core, doc_id, page)) return;
    if (!core.warm_ups->pause(core.opts.warm_up_pause)) return;
  }
}

WarmUpThreads::~WarmUpThreads() {
  stop_and_join();
}

void WarmUpThreads::stop_and_join() {
  std::vector<Slot> slots;
  {
    std::lock_guard g(mu_);
    stop_ = true;
    slots.swap(slots_);
  }
  cv_.notify_all();
  for (auto& s : slots) s.thread.join();
}

bool WarmUpThreads::start(std::function<void()> body) {
  std::lock_guard g(mu_);
  if (stop_) return false;
  std::erase_if(slots_, [](Slot& s) {
    if (!s.done->load()) return false;
    s.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    slots_.push_back(Slot{std::thread([body = std::move(body), done] {
                            body();
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    log_reader("thumbnail warm-up not started: {}", e.what());
    return false;
  }
  return true;
}

bool WarmUpThreads::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [&] { return stop_; });
}

bool WarmUpThreads::stopping() {
  std::lock_guard g(mu_);
  return stop_;
}

}  // namespace kl
