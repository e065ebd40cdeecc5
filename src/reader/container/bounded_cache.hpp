// A cache of at most N values in insertion order: a map and a queue of its keys, each behind
// its own lock. A lookup takes only the map's lock and does not refresh a key's place; an
// insertion takes the map's lock, then the queue's, moves the key to the back and evicts from
// the front. No lock is held while a value is computed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace kl {

template <typename Key, typename Value>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<Value> get(const Key& key) const {
    std::lock_guard g(map_lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  void put(const Key& key, Value value) {
    std::lock_guard gm(map_lock_);
    std::lock_guard gq(queue_lock_);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), key), queue_.end());
    map_.insert_or_assign(key, std::move(value));
    queue_.push_back(key);
    while (queue_.size() > capacity_) {
      map_.erase(queue_.front());
      queue_.pop_front();
    }
  }

  std::size_t size() const {
    std::lock_guard g(map_lock_);
    return map_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex map_lock_;
  mutable std::mutex queue_lock_;
  std::map<Key, Value> map_;
  std::deque<Key> queue_;
};

}  // namespace kl
