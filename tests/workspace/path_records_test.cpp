/*
 * Checks three in-memory records kept by path: a cache of size tiers, line-ending profiles, and
 * file fidelities. Each test builds a fresh record, stores through its remember or set function,
 * then reads it back through a lookup or straight from the fields. The first two are bounded, so
 * the order of stores and lookups decides what is dropped, and moving a call changes which paths
 * survive.
 */
#include <gtest/gtest.h>

#include "text/path_records.hpp"

namespace kl {
namespace {

TierCacheEntry entry(std::uint64_t size, std::optional<std::uint64_t> mtime = 5) {
  return TierCacheEntry{mtime, 10, size, SizeTier::Normal, 0};
}

TEST(TierCacheTest, HitsNeedTheSameStamp) {
  TierCache c;
  remember_tier(c, "/a", entry(100, 5));
  remember_tier(c, "/old", entry(7, std::nullopt));
  EXPECT_EQ(tier_cache_lookup(c, "/a", {100, 5}), (TierDecision{SizeTier::Normal, 10}));
  // A cached decision holds only while size and mtime both equal the stored ones. A missing mtime
  // matches another missing one but is not the same as 0.
  EXPECT_FALSE(tier_cache_lookup(c, "/a", {101, 5}));
  EXPECT_FALSE(tier_cache_lookup(c, "/a", {100, 6}));
  EXPECT_FALSE(tier_cache_lookup(c, "/a", {100, std::nullopt}));
  EXPECT_TRUE(tier_cache_lookup(c, "/old", {7, std::nullopt}));
  EXPECT_FALSE(tier_cache_lookup(c, "/old", {7, 0}));
  EXPECT_FALSE(tier_cache_lookup(c, "/none", {7, 0}));
  EXPECT_EQ(c.clock, 2u + 7u);  // every store and every lookup raise it
}

TEST(TierCacheTest, The513thPathEvictsExactlyTheLeastRecentlyUsed) {
  TierCache c;
  // Ages run from /p0 up to /p511. The lookup below renews /p0, so /p1 becomes the oldest and
  // makes room for /new.
  for (int i = 0; i < 512; ++i) remember_tier(c, "/p" + std::to_string(i), entry(i));
  ASSERT_TRUE(tier_cache_lookup(c, "/p0", {0, 5}));  // /p0 is now the most recent
  remember_tier(c, "/new", entry(1));
  EXPECT_EQ(c.entries.size(), 512u);
  EXPECT_FALSE(c.entries.contains("/p1"));
  EXPECT_TRUE(c.entries.contains("/p0"));
  EXPECT_TRUE(c.entries.contains("/new"));
  // Overwriting an existing key evicts nothing.
  remember_tier(c, "/p2", entry(3));
  EXPECT_EQ(c.entries.size(), 512u);
}

EolProfile profile_with(std::size_t listed, std::uint64_t total) {
  EolProfile p;
  // The second count is CRLF, one above the first, so the dominant kind agrees with the counts.
  p.counts = {total, total + 1, 0};
  p.dominant = LineEnding::Crlf;
  p.minority_total = total;
  p.minority.assign(listed, MinorityLine{1, 1, LineEnding::Lf});
  return p;
}

TEST(EolRecordsTest, TheBudgetEmptiesTheOldestListFirst) {
  EolRecords r;
  // Two lists of 100000 fit the budget and a third does not, so the third store empties the list
  // of /1; its counts and total stay.
  remember_eol_profile(r, "/1", profile_with(100000, 100000));
  remember_eol_profile(r, "/2", profile_with(100000, 100000));
  remember_eol_profile(r, "/3", profile_with(100000, 100000));
  const auto& first = r.profiles.at("/1");
  EXPECT_FALSE(first.has_detail);
  EXPECT_TRUE(first.profile.minority.empty());
  EXPECT_EQ(first.profile.minority_total, 100000u);
  EXPECT_EQ(first.profile.counts.crlf, 100001u);
  EXPECT_TRUE(r.profiles.at("/2").has_detail);
  EXPECT_EQ(r.profiles.at("/2").profile.minority.size(), 100000u);
  EXPECT_EQ(r.profiles.at("/3").profile.minority.size(), 100000u);
  EXPECT_EQ(r.listed, 200000u);
  // Storing /1 again brings its detail back and takes it from /2, now the oldest.
  remember_eol_profile(r, "/1", profile_with(100000, 100000));
  EXPECT_TRUE(r.profiles.at("/1").has_detail);
  EXPECT_FALSE(r.profiles.at("/2").has_detail);
  EXPECT_EQ(r.listed, 200000u);
}

TEST(EolRecordsTest, CountBoundsKeepTheNewest) {
  EolRecords r;
  // Empty lists keep the line budget out of play. 4097 - 512 = 3585 is the oldest profile kept,
  // while the totals lose just /f0.
  for (int i = 0; i < 4097; ++i) remember_eol_profile(r, "/f" + std::to_string(i), profile_with(0, i));
  EXPECT_EQ(r.profiles.size(), 512u);
  EXPECT_EQ(r.minority_totals.size(), 4096u);
  EXPECT_FALSE(r.minority_totals.contains("/f0"));
  EXPECT_TRUE(r.minority_totals.contains("/f4096"));
  EXPECT_TRUE(r.profiles.contains("/f4096"));
  EXPECT_FALSE(r.profiles.contains("/f3584"));
  EXPECT_TRUE(r.profiles.contains("/f3585"));
}

TEST(FidelityRecordsTest, InsertOrOverwrite) {
  FidelityRecords f;
  set_file_fidelity(f, "/a", FileFidelity::ForcedText);
  set_file_fidelity(f, "/a", FileFidelity::Lossy);
  EXPECT_EQ(f.at("/a"), FileFidelity::Lossy);
}

}  // namespace
}  // namespace kl
