// The one shape of the reader's image caches (pages, thumbnails): a map with the insertion
// order of its keys, oldest first, bounded by entry count and by bytes. A key inserted twice
// is queued twice; its older queue entry evicts it (eviction follows insertion, not use).
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "base/guarded.hpp"
#include "reader/core/records.hpp"

namespace kl {

template <typename Key>
struct OrderedCache {
  std::map<Key, RenderedImage> map;
  std::deque<Key> order;
  std::uint64_t bytes = 0;  // sum of the images' byte lengths in `map`

  static constexpr std::uint64_t kNoByteBound = std::numeric_limits<std::uint64_t>::max();

  // Inserts (replacing an entry of that key), then evicts oldest first while there are more
  // than `max_entries` entries or more than `max_bytes` bytes.
  void put(Key key, RenderedImage image, std::size_t max_entries,
           std::uint64_t max_bytes = kNoByteBound) {
    order.push_back(key);
    const std::uint64_t size = image.bytes.size();
    if (auto it = map.find(key); it != map.end()) {
      bytes -= it->second.bytes.size();
      it->second = std::move(image);
    } else {
      map.emplace(std::move(key), std::move(image));
    }
    bytes += size;
    while ((map.size() > max_entries || bytes > max_bytes) && !order.empty()) {
      if (auto it = map.find(order.front()); it != map.end()) {
        bytes -= it->second.bytes.size();
        map.erase(it);
      }
      order.pop_front();
    }
  }

  // Drops every entry whose key satisfies `pred`.
  template <typename Pred>
  void erase_if(Pred pred) {
    for (auto it = map.begin(); it != map.end();) {
      if (pred(it->first)) {
        bytes -= it->second.bytes.size();
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(order, pred);
  }
};

// A copy of the cached image of `key`, or none (also when the lock is poisoned).
template <typename Key>
std::optional<RenderedImage> cache_get(Guarded<OrderedCache<Key>>& cache, const Key& key) {
  auto l = cache.lock();
  if (!l) return std::nullopt;
  auto it = (*l)->map.find(key);
  if (it == (*l)->map.end()) return std::nullopt;
  return it->second;
}

}  // namespace kl
