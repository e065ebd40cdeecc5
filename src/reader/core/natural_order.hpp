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

// natural_sort_key as one byte string appended to `out`: two such strings compare bytewise
// as natural_key_less compares their keys (each part is its type byte, text before number,
// then its text with bytes 0 and 1 escaped, then a 0 byte).
void append_natural_flat_key(std::string& out, std::string_view text);

// Stable sort of `items` by natural_less of proj(item), each key built once into one buffer
// (natural_less builds both keys on every comparison, which dominates sorting thousands of
// names).
template <typename T, typename Proj>
void sort_natural(std::vector<T>& items, Proj proj) {
  struct Keyed {
    std::size_t at, len, index;
  };
  std::size_t text_bytes = 0;
  for (const auto& item : items) text_bytes += std::string_view(proj(item)).size();
  std::string keys;
  keys.reserve(text_bytes * 4 + items.size() * 8);  // room for most keys: padded numbers grow
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t at = keys.size();
    append_natural_flat_key(keys, proj(items[i]));
    keyed.push_back(Keyed{at, keys.size() - at, i});
  }
  const std::string_view all(keys);
  std::sort(keyed.begin(), keyed.end(), [all](const Keyed& a, const Keyed& b) {
    const int c = all.substr(a.at, a.len).compare(all.substr(b.at, b.len));
    return c != 0 ? c < 0 : a.index < b.index;  // equal keys keep their order
  });
  // The order applied in place, cycle by cycle (no second vector of items).
  std::vector<bool> placed(items.size());
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    T held = std::move(items[start]);
    std::size_t at = start;
    for (;;) {
      placed[at] = true;
      const std::size_t from = keyed[at].index;
      if (from == start) {
        items[at] = std::move(held);
        break;
      }
      items[at] = std::move(items[from]);
      at = from;
    }
  }
}

// Both names lower-cased (full Unicode) and compared as UTF-8 bytes, a prefix first.
bool compare_names_lowercase(std::string_view a, std::string_view b);

}  // namespace kl
