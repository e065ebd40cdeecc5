// A cache of at most N values in insertion order: a map and a queue of its keys, each behind
// its own lock. A lookup takes only the map's lock and does not refresh a key's place; an
// insertion takes the map's lock, then the queue's, moves the key to the back and evicts from
// the front. No lock is held while a value is computed. Optionally the values' sizes, as the
// caller states them at insertion, are bounded too (the newest value always stays).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace kl {

template <typename Key, typename Value>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity,
                        std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max())
      : capacity_(capacity), max_bytes_(max_bytes) {}

  std::optional<Value> get(const Key& key) const {
    std::lock_guard g(map_lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second.value;
  }

  // `bytes`: the value's size, counted against the byte bound.
  void put(const Key& key, Value value, std::uint64_t bytes = 0) {
    std::lock_guard gm(map_lock_);
    std::lock_guard gq(queue_lock_);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), key), queue_.end());
    if (auto it = map_.find(key); it != map_.end()) {
      bytes_ -= it->second.bytes;
      it->second = Entry{std::move(value), bytes};
    } else {
      map_.emplace(key, Entry{std::move(value), bytes});
    }
    bytes_ += bytes;
    queue_.push_back(key);
    while (queue_.size() > capacity_ || (bytes_ > max_bytes_ && queue_.size() > 1)) {
      if (auto it = map_.find(queue_.front()); it != map_.end()) {
        bytes_ -= it->second.bytes;
        map_.erase(it);
      }
      queue_.pop_front();
    }
  }

  bool contains(const Key& key) const {
    std::lock_guard g(map_lock_);
    return map_.contains(key);
  }

  std::size_t size() const {
    std::lock_guard g(map_lock_);
    return map_.size();
  }

 private:
  struct Entry {
    Value value;
    std::uint64_t bytes = 0;
  };
  const std::size_t capacity_;
  const std::uint64_t max_bytes_;
  mutable std::mutex map_lock_;
  mutable std::mutex queue_lock_;
  std::map<Key, Entry> map_;
  std::uint64_t bytes_ = 0;  // sum of the entries' sizes, under map_lock_
  std::deque<Key> queue_;
};

}  // namespace kl
