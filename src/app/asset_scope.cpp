/*
 * Holds the folders and files that may be loaded and decides whether a requested path is among
 * them. Granting and asking both resolve the path with fs::canonical first, so the two sides are
 * compared in one form. The disk lookups run before mutex_ is taken; adding locks it exclusively,
 * reading shares it.
 */
#include "app/asset_scope.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace kl {

namespace fs = std::filesystem;

namespace {

// HOME and the password database can name different folders, so both are collected; one that is
// unset or cannot be resolved is skipped, and the result may be empty.
std::vector<fs::path> home_folders() {
  std::vector<fs::path> out;
  std::error_code ec;
  if (const char* home = std::getenv("HOME"); home && *home) {
    auto c = fs::canonical(home, ec);
    if (!ec) out.push_back(c);
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    auto c = fs::canonical(pw->pw_dir, ec);
    if (!ec) out.push_back(c);
  }
  return out;
}

}  // namespace

// With dir /a/b, the path /a/bc fails at the third component, bc against b, where a text prefix
// test would pass.
bool path_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) return true;  // trailing "/" of dir
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

std::expected<fs::path, AssetScope::Refusal> AssetScope::allow_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(canon, ec)) return std::unexpected(Refusal::NotADirectory);
  if (canon == canon.root_path()) return std::unexpected(Refusal::TooWide);
  for (const auto& home : home_folders())
    if (canon == home) return std::unexpected(Refusal::TooWide);
  std::unique_lock lock(mutex_);
  for (const auto& d : dirs_)
    if (d == canon) return canon;
  dirs_.push_back(canon);
  return canon;
}

std::expected<fs::path, AssetScope::Refusal> AssetScope::allow_file(const fs::path& file) {
  std::error_code ec;
  fs::path canon = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(canon, ec)) return std::unexpected(Refusal::NotAFile);
  std::unique_lock lock(mutex_);
  if (std::find(files_.begin(), files_.end(), canon) == files_.end()) files_.push_back(canon);
  return canon;
}

bool AssetScope::permits(const fs::path& file) const {
  std::error_code ec;
  fs::path canon = fs::canonical(file, ec);
  if (ec) return false;
  std::shared_lock lock(mutex_);
  if (std::find(files_.begin(), files_.end(), canon) != files_.end()) return true;
  for (const auto& d : dirs_)
    if (path_within(canon, d)) return true;
  return false;
}

// Folders only: files granted one by one are not listed.
std::vector<fs::path> AssetScope::allowed() const {
  std::shared_lock lock(mutex_);
  return dirs_;
}

}  // namespace kl
