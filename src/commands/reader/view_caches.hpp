// What the reader views' commands keep between calls: the automatic tables of contents
// computed once per docId for the run, and the last 48 text layers asked for. Made once by
// register_reader_commands and shared by the bodies that use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "reader/container/bounded_cache.hpp"
#include "reader/core/records.hpp"

namespace kl {

inline constexpr std::size_t kTextLayoutCacheKeys = 48;

struct ReaderViewCaches {
  // docId -> the engine's automatic list; filled once per docId, never refreshed.
  Guarded<std::unordered_map<std::string, std::vector<TocEntry>>> auto_toc{
      "目录缓存锁已损坏，请重启应用"};
  // (docId, page as sent) -> the page's text runs; only non-empty lists, first in first out.
  BoundedCache<std::pair<std::string, std::uint64_t>, std::vector<TextItem>> text_layouts{
      kTextLayoutCacheKeys};
};

using ReaderViewCachesPtr = std::shared_ptr<ReaderViewCaches>;

}  // namespace kl
