/*
 * Lends out kept streams by key and position, opening a new one when none fits. take moves a
 * stream out of its slot under the lock, so the slow skipping or opening runs unlocked; a stream
 * is reused only once put brings it back with its new position.
 */
#include "services/media_server/entry_stream_cache.hpp"

#include <algorithm>

namespace kl {

bool skip_entry_bytes(EntryStream& stream, std::uint64_t n) {
  std::vector<std::uint8_t> scratch(std::size_t(std::min<std::uint64_t>(n, 65'536)));
  while (n > 0) {
    auto got = stream.read(
        std::span(scratch).first(std::size_t(std::min<std::uint64_t>(n, scratch.size()))));
    if (!got || *got == 0) return false;
    n -= *got;
  }
  return true;
}

ReaderResult<std::unique_ptr<EntryStream>> EntryStreamCache::take(const std::string& key,
                                                                  std::uint64_t offset,
                                                                  const Opener& open) {
  Slot found;
  {
    std::lock_guard g(lock_);
    auto best = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->key != key || it->at > offset) continue;
      const std::uint64_t gap = offset - it->at;
      // Since offset - gap equals it->at, for offset 100 MiB a stream at 60 MiB qualifies (40 <
      // 60), one at 40 MiB does not (60 >= 40).
      if (gap > kNearGap && gap >= offset - gap) continue;
      if (best == slots_.end() || it->at > best->at) best = it;
    }
    if (best != slots_.end()) {
      found = std::move(*best);
      slots_.erase(best);
    }
  }
  // A failed skip leaves the position unknown, so that stream is dropped and a new one opened.
  if (found.stream && skip_entry_bytes(*found.stream, offset - found.at))
    return std::move(found.stream);
  return open(offset);
}

void EntryStreamCache::put(std::string key, std::uint64_t at, std::unique_ptr<EntryStream> stream) {
  if (!stream) return;
  // Declared before the guard, hence destroyed after it unlocks.
  std::unique_ptr<EntryStream> dropped;  // released outside the lock
  std::lock_guard g(lock_);
  if (slots_.size() >= kSlots) {
    auto oldest = std::ranges::min_element(slots_, {}, &Slot::stamp);
    dropped = std::move(oldest->stream);
    slots_.erase(oldest);
  }
  // Equal keys may fill several slots, one per position.
  slots_.push_back(Slot{std::move(key), at, ++clock_, std::move(stream)});
}

std::size_t EntryStreamCache::size() const {
  std::lock_guard g(lock_);
  return slots_.size();
}

}  // namespace kl
