/*
 * Adapts the shared reading store to the core's thumbnail interface. Lookups and inserts go
 * straight through with document id, page, size and modification time, and store failures end here
 * instead of reaching the caller.
 */
#include "reader/builtin/store_thumbs.hpp"

namespace kl {
namespace {

class ReadingStoreThumbs final : public ThumbStore {
 public:
  explicit ReadingStoreThumbs(std::shared_ptr<ReadingStore> store) : store_(std::move(store)) {}

  std::optional<RenderedImage> get_thumb(std::string_view doc_id, std::uint32_t page,
                                         std::int64_t size, std::int64_t mtime) override {
    // The result has two layers, one for the call and one for the row; either being empty counts
    // as a miss.
    auto row = store_get_thumb(*store_, doc_id, page, size, mtime);
    if (!row || !*row) return std::nullopt;  // a poisoned store serves nothing
    return RenderedImage{std::move((*row)->data), std::move((*row)->mime)};
  }

  void put_thumb(std::string_view doc_id, std::uint32_t page, std::int64_t size,
                 std::int64_t mtime, std::string_view mime,
                 std::span<const std::uint8_t> data) override {
    (void)store_put_thumb(*store_, doc_id, page, size, mtime, mime, data);
  }

 private:
  std::shared_ptr<ReadingStore> store_;
};

}  // namespace

std::shared_ptr<ThumbStore> reading_store_thumbs(std::shared_ptr<ReadingStore> store) {
  // With no store there is no adapter, so the methods can dereference store_ without a check.
  if (!store) return nullptr;
  return std::make_shared<ReadingStoreThumbs>(std::move(store));
}

}  // namespace kl
