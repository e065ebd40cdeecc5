// Relationship parts: parse_rels and the id map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/container/rels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto rels = kl::parse_rels(input);
  auto map = kl::read_rels_map(input);
  if (map.size() > rels.size()) __builtin_trap();  // the map holds internal ones only
  return 0;
}
