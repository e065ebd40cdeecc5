// The kind of a file from its first bytes: a fixed table of 39 signatures, first match wins.
#pragma once

#include <optional>
#include <string_view>

#include "models/text_records.hpp"

namespace kl {

inline constexpr std::size_t kMagicRows = 39;

// 16 leading bytes are enough for every row.
std::optional<MagicEntry> lookup_magic(std::string_view head);

}  // namespace kl
