// What the pages may load through the asset:// scheme: single files (the pictures a preview
// shows) and whole folders. Both enter canonical (realpath); a file only when it is a regular
// file, a folder never when it is the filesystem root or the user's home folder itself. Every
// request is checked again by the realpath of the file asked for, so ".." and symbolic links
// cannot leave the set, and a granted file opens none of its neighbours.
#pragma once

#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kl {

class AssetScope {
 public:
  enum class Refusal { NotADirectory, TooWide, NotAFile };

  // Adds the canonical form of `dir` (an existing folder) with everything below it.
  std::expected<std::filesystem::path, Refusal> allow_dir(const std::filesystem::path& dir);

  // Adds the canonical form of `file`, which must be a regular file, and nothing beside it.
  std::expected<std::filesystem::path, Refusal> allow_file(const std::filesystem::path& file);

  // True when the file's realpath is an allowed file or lies inside an allowed folder.
  bool permits(const std::filesystem::path& file) const;

  std::vector<std::filesystem::path> allowed() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> files_;
};

// Whether `path` is `dir` itself or lies below it, comparing whole components.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace kl
