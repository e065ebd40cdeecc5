// The folders whose files the pages may load through the asset:// scheme (previews show
// images a document refers to). Folders enter canonical (realpath); the filesystem root
// and the user's home folder itself are refused, and every request is checked again by
// the realpath of the file asked for, so ".." and symbolic links cannot leave the set.
#pragma once

#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kl {

class AssetScope {
 public:
  enum class Refusal { NotADirectory, TooWide };

  // Adds the canonical form of `dir` (an existing folder) with everything below it.
  std::expected<std::filesystem::path, Refusal> allow_dir(const std::filesystem::path& dir);

  // True when the file's realpath lies inside one of the allowed folders.
  bool permits(const std::filesystem::path& file) const;

  std::vector<std::filesystem::path> allowed() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

// Whether `path` is `dir` itself or lies below it, comparing whole components.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace kl
