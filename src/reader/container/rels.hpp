// Relationship parts (_rels/*.rels) of OPC packages: their Relationship elements, found by
// pattern rather than by an XML parser, so that damaged or foreign markup still yields what
// can be read.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kl {

struct Relationship {
  std::string id;         // attribute Id
  std::string target;     // attribute Target, as written (no entity decoding, no resolution)
  std::string type;       // attribute Type, empty when absent
  bool external = false;  // TargetMode is exactly "External"

  bool operator==(const Relationship&) const = default;
};

// Every start tag <Relationship ...> (any namespace prefix, any letter case; the root
// <Relationships> is not one) in text order; a tag without Id or Target is skipped. Attribute
// names match in any letter case; values are taken from double or single quotes as written.
// Never fails: foreign text gives fewer (or no) relationships.
std::vector<Relationship> parse_rels(std::string_view text);

// Id -> target of the internal relationships; a repeated id keeps the later target.
std::unordered_map<std::string, std::string> read_rels_map(std::string_view text);

}  // namespace kl
