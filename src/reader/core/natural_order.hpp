// Name orders: the natural order of comic pages and archive entries (page2 before page10),
// and the plain lower-cased order of folder listings.
#pragma once

#include <algorithm>
#include <utility>

#include <string>
#include <string_view>
#include <vector>

namespace kl {

struct NaturalPart {
  bool number = false;  // a run of ASCII digits, left-padded with "0" to 16 characters
  std::string text;

  bool operator==(const NaturalPart&) const = default;
};
using NaturalKey = std::vector<NaturalPart>;

NaturalKey natural_sort_key(std::string_view text);
// Text parts sort before number parts; same-type parts compare bytewise; fewer parts first.
bool natural_key_less(const NaturalKey& a, const NaturalKey& b);
bool natural_less(std::string_view a, std::string_view b);

// Stable sort of `items` by natural_less of proj(item), each key built once (natural_less
// builds both keys on every comparison, which dominates sorting thousands of names).
template <typename T, typename Proj>
void sort_natural(std::vector<T>& items, Proj proj) {
  std::vector<std::pair<NaturalKey, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    keyed.emplace_back(natural_sort_key(proj(items[i])), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return natural_key_less(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& k : keyed) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

// Both names lower-cased (full Unicode) and compared as UTF-8 bytes, a prefix first.
bool compare_names_lowercase(std::string_view a, std::string_view b);

}  // namespace kl
