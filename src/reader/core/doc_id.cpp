/*
 * Builds a document id by writing the path hash's hex digits from the last place backwards,
 * keeping leading zeros.
 */
#include "reader/core/doc_id.hpp"

namespace kl {

std::string doc_id_for_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t h = fnv1a64(path);
  std::string id(17, '0');
  id[0] = 'd';
  for (int i = 16; i >= 1; --i) {
    id[std::size_t(i)] = kHex[h & 0xF];
    h >>= 4;
  }
  return id;
}

}  // namespace kl
