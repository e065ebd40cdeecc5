// The folder walks behind data_usage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kl {

struct DirSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;
};

inline constexpr std::uint64_t kDirSizeFileCap = 2000;

// Depth-first count of everything that is not a folder (links count as files and are
// not followed); stops, truncated, before the entry after the 2000th counted file.
// Entries named `skip` are left out at every depth. A missing folder gives zeros.
DirSize dir_size(const std::filesystem::path& folder, std::optional<std::string_view> skip = std::nullopt);

// The size of a regular file (links followed), 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace kl
