// What the workspace remembers per file path while the program runs: the size tier with the
// stamp it was decided for (TierCache), how faithfully the last read decoded
// (FidelityRecords), and the line-ending profile of the last read (EolRecords). Keys are path
// keys (app/path_key); the caller holds the store's lock. Bounded as the constants say; the
// record just stored is never the one evicted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "models/text_enums.hpp"
#include "text/line_endings.hpp"
#include "text/size_tier.hpp"

namespace kl {

inline constexpr std::size_t kTierCacheCapacity = 512;
inline constexpr std::size_t kEolProfileCapacity = 512;
inline constexpr std::size_t kMinorityTotalCapacity = 4096;
inline constexpr std::size_t kMinorityBudget = 200000;  // listed minority lines over all profiles

struct TierCacheEntry {
  std::optional<std::uint64_t> mtime;  // Unix ms; none before 1970
  std::optional<std::uint64_t> lines;
  std::uint64_t size = 0;
  SizeTier tier = SizeTier::Normal;
  std::uint64_t last_use = 0;
};

struct TierCache {
  std::unordered_map<std::string, TierCacheEntry> entries;
  std::uint64_t clock = 0;
};

// The file's stamp as the caller read it from its metadata.
struct TierStamp {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
};

// Raises the clock (also on a miss); a hit needs an equal size and an equal or equally
// absent mtime, and refreshes the entry's use.
std::optional<TierDecision> tier_cache_lookup(TierCache& cache, const std::string& key, const TierStamp& stamp);
// Inserts or overwrites, then evicts the least recently used other entries beyond 512.
void remember_tier(TierCache& cache, const std::string& key, TierCacheEntry entry);

enum class FileFidelity : std::uint8_t { Lossless = 0, Lossy = 1, ForcedText = 2 };
using FidelityRecords = std::unordered_map<std::string, FileFidelity>;
void set_file_fidelity(FidelityRecords& records, const std::string& key, FileFidelity value);

struct EolProfileRecord {
  EolProfile profile;
  std::uint64_t last_use = 0;
  bool has_detail = true;  // false once the budget emptied the minority list
};

struct MinorityTotalRecord {
  std::uint64_t minority_total = 0;
  std::uint64_t last_use = 0;
};

struct EolRecords {
  std::unordered_map<std::string, EolProfileRecord> profiles;
  std::unordered_map<std::string, MinorityTotalRecord> minority_totals;
  std::uint64_t clock = 0;
  std::uint64_t listed = 0;  // minority entries held by all profiles together
};

void remember_eol_profile(EolRecords& records, const std::string& key, EolProfile profile);

}  // namespace kl
