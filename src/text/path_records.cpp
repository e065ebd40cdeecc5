/*
 * Keeps per-path records in hash maps and bounds the tier and line-ending ones by least recent
 * use. Each of those two stores has its own clock, and an entry carries the clock's value from its
 * last use, so the smallest value marks the entry to drop. Fidelity values are simply overwritten.
 */
#include "text/path_records.hpp"

namespace kl {

namespace {

// The least recently used entry other than `keep`; end() when there is none.
template <typename Map, typename Pred>
typename Map::iterator oldest_except(Map& map, const std::string& keep, Pred qualifies) {
  // Scans the whole map, so each eviction takes time linear in its size.
  auto best = map.end();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->first == keep || !qualifies(it->second)) continue;
    if (best == map.end() || it->second.last_use < best->second.last_use) best = it;
  }
  return best;
}

template <typename Map>
void evict_beyond(Map& map, std::size_t capacity, const std::string& keep) {
  while (map.size() > capacity) {
    auto it = oldest_except(map, keep, [](const auto&) { return true; });
    if (it == map.end()) return;
    map.erase(it);
  }
}

}  // namespace

std::optional<TierDecision> tier_cache_lookup(TierCache& cache, const std::string& key, const TierStamp& stamp) {
  ++cache.clock;
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  TierCacheEntry& e = it->second;
  // A stale entry stays, with its old last_use, until remember_tier overwrites or evicts it.
  if (e.size != stamp.size || e.mtime != stamp.mtime) return std::nullopt;
  e.last_use = cache.clock;
  return TierDecision{e.tier, e.lines};
}

void remember_tier(TierCache& cache, const std::string& key, TierCacheEntry entry) {
  entry.last_use = ++cache.clock;
  cache.entries.insert_or_assign(key, std::move(entry));
  evict_beyond(cache.entries, kTierCacheCapacity, key);
}

void set_file_fidelity(FidelityRecords& records, const std::string& key, FileFidelity value) {
  records.insert_or_assign(key, value);
}

void remember_eol_profile(EolRecords& records, const std::string& key, EolProfile profile) {
  const std::uint64_t stamp = ++records.clock;
  // Read here because profile is moved from below.
  const std::uint64_t total = profile.minority_total;
  auto drop_list = [&](EolProfileRecord& r) {
    records.listed -= r.profile.minority.size();
    r.profile.minority = {};
  };

  // The replaced list leaves the sum before the new one joins: 150000 listed, less an old 60000,
  // plus a new 80000, gives 170000.
  if (auto it = records.profiles.find(key); it != records.profiles.end()) drop_list(it->second);
  records.listed += profile.minority.size();
  records.profiles.insert_or_assign(key, EolProfileRecord{std::move(profile), stamp, true});
  records.minority_totals.insert_or_assign(key, MinorityTotalRecord{total, stamp});

  while (records.profiles.size() > kEolProfileCapacity) {
    auto it = oldest_except(records.profiles, key, [](const auto&) { return true; });
    if (it == records.profiles.end()) break;
    drop_list(it->second);
    records.profiles.erase(it);
  }
  // Over budget, the oldest profiles lose only their lists. The one just stored is spared, so
  // listed can stay above the budget when its list alone exceeds it.
  while (records.listed > kMinorityBudget) {
    auto it = oldest_except(records.profiles, key, [](const EolProfileRecord& r) {
      return r.has_detail && !r.profile.minority.empty();
    });
    if (it == records.profiles.end()) break;
    drop_list(it->second);
    it->second.has_detail = false;
  }
  evict_beyond(records.minority_totals, kMinorityTotalCapacity, key);
}

}  // namespace kl
