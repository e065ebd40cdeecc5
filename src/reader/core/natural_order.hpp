// Name orders: the natural order of comic pages and archive entries (page2 before page10),
// and the plain lower-cased order of folder listings.
#pragma once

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

// Both names lower-cased (full Unicode) and compared as UTF-8 bytes, a prefix first.
bool compare_names_lowercase(std::string_view a, std::string_view b);

}  // namespace kl
