// How much of a text file the editor may take: "normal" files are read whole, "large" ones
// only on request, "huge" ones (above 2 GiB) never. Decided from the size and, for files
// small enough, from an exact line count against the limits of the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/text_enums.hpp"

namespace kl {

// The size-tier limits derived from the settings.
struct TierLimits {
  std::uint64_t normalMaxBytes = 16777216;
  std::uint64_t normalMaxLines = 200000;
  std::uint64_t largeMaxBytes = 2147483648ULL;
};

struct TierDecision {
  SizeTier tier = SizeTier::Normal;
  std::optional<std::uint64_t> lines;  // only with Normal
  bool operator==(const TierDecision&) const = default;
};

// Above largeMaxBytes huge, above normalMaxBytes large, both without opening the file.
// Otherwise the lines are counted (only LF breaks a line; UTF-16 files by their two-byte
// unit after the mark; plus one for a last line without a break), stopping once the count
// passes normalMaxLines: normal with the count, or large. Never fails: a file that cannot
// be opened or read, that is no regular file, or that changes while counted, is normal
// without a count.
TierDecision classify_text_tier(const std::string& path, std::uint64_t size, const TierLimits& limits);

// The last component of the path (trailing "/" ignored), invalid UTF-8 replaced by U+FFFD;
// the whole path when it has none (the root, or a path ending in "..").
std::string path_file_name(std::string_view path);

}  // namespace kl
