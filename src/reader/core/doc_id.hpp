// Document ids: "d" + 16 lower-case hex digits of the 64-bit FNV-1a hash of the path's bytes
// exactly as received (no normalisation). Every engine's open sets DocMeta::doc_id with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ids.hpp"  // fnv1a64

namespace kl {

std::string doc_id_for_path(std::string_view path);

}  // namespace kl
