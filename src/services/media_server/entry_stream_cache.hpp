// Archive entry streams kept where the last answer stopped reading them. A player asks for a
// media file in many ranges, mostly each just after the one before; a compressed entry cannot
// be sought, so opening it anew for every range would inflate it from its start each time
// (quadratic over a playback). A range at or shortly after a kept stream's position goes on
// from that stream instead, so sequential ranges cost one pass over the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/core/archive_reader.hpp"

namespace kl {

class EntryStreamCache {
 public:
  // Streams kept at most (the least recently returned goes first); each holds only its reader's
  // window and buffer.
  static constexpr std::size_t kSlots = 4;
  // A kept stream is passed forward over at most this many bytes, or over any distance shorter
  // than the one from the entry's start (reopening would read more).
  static constexpr std::uint64_t kNearGap = 8 * 1024 * 1024;

  using Opener = std::function<ReaderResult<std::unique_ptr<EntryStream>>(std::uint64_t offset)>;

  // A stream of the entry `key` positioned at `offset`: the nearest kept one at or before it,
  // passed forward, when that is cheaper than opening; else open(offset). The stream taken
  // leaves the cache. Any thread.
  ReaderResult<std::unique_ptr<EntryStream>> take(const std::string& key, std::uint64_t offset,
                                                  const Opener& open);
  // Keeps a stream of `key` that is positioned at `at`.
  void put(std::string key, std::uint64_t at, std::unique_ptr<EntryStream> stream);

  std::size_t size() const;

 private:
  struct Slot {
    std::string key;
    std::uint64_t at = 0;
    std::uint64_t stamp = 0;
    std::unique_ptr<EntryStream> stream;
  };
  mutable std::mutex lock_;
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
};

// Reads and drops `n` bytes of a stream. False when it fails or ends first.
bool skip_entry_bytes(EntryStream& stream, std::uint64_t n);

}  // namespace kl
