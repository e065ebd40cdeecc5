/*
 * Measures files and folders on disk, walking with an explicit stack and passing over what cannot
 * be read, so the totals may be lower than the real ones.
 */
#include "app/data_usage.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/file_read.hpp"

namespace kl {

namespace fs = std::filesystem;

DirSize dir_size(const fs::path& folder, std::optional<std::string_view> skip) {
  DirSize out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Checked before the entry is looked at: once 2000 files are counted, any further entry the
      // walk reaches, even a folder or a skipped name, sets truncated.
      if (out.files > kDirSizeFileCap - 1) {
        out.truncated = true;
        return out;
      }
      const auto& entry = *it;
      if (skip && entry.path().filename() == *skip) continue;
      std::error_code sec;
      // Not status(): that would follow links, and a link to a parent folder could lead the walk
      // round in a circle.
      auto st = entry.symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        stack.push_back(entry.path());
        continue;
      }
      ++out.files;
      if (fs::is_regular_file(st)) {
        auto size = entry.file_size(sec);
        if (!sec) out.bytes += size;
      } else if (fs::is_symlink(st)) {
        // The listing's own size of a link: the length of its target text.
        auto target = fs::read_symlink(entry.path(), sec);
        // A link to /tmp/a adds 6 bytes.
        if (!sec) out.bytes += target.native().size();
      }
    }
  }
  return out;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace kl
