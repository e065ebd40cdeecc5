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
      if (out.files > kDirSizeFileCap - 1) {
        out.truncated = true;
        return out;
      }
      const auto& entry = *it;
      if (skip && entry.path().filename() == *skip) continue;
      std::error_code sec;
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

namespace {

bool valid_session_entry(const nlohmann::json& e) {
  static constexpr std::string_view kTags[] = {"utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi"};
  if (!e.is_object()) return false;
  auto str = [&](const char* k) { return e.contains(k) && e[k].is_string(); };
  if (!str("path") || !str("title") || !str("encoding")) return false;
  if (!e.contains("temp") || !e["temp"].is_boolean()) return false;
  if (e.contains("recoverySource") && !e["recoverySource"].is_null() && !e["recoverySource"].is_string())
    return false;
  const auto& enc = e["encoding"].get_ref<const std::string&>();
  return std::find(std::begin(kTags), std::end(kTags), enc) != std::end(kTags);
}

// The manifest's entry paths, or nothing when session.json is missing or not valid.
std::optional<std::vector<std::string>> manifest_paths(const fs::path& tmp_dir) {
  auto bytes = read_file_bytes(tmp_dir / "session.json");
  if (!bytes) return std::nullopt;
  const std::string& text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    auto v = nlohmann::json::parse(text);
    if (!v.is_object() || !v.contains("version") || !v.contains("entries")) return std::nullopt;
    const auto& version = v["version"];
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 4294967295ULL) return std::nullopt;
    if (!v["entries"].is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& e : v["entries"]) {
      if (!valid_session_entry(e)) return std::nullopt;
      paths.push_back(e["path"].get<std::string>());
    }
    return paths;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::uint64_t count_recovery_entries(const fs::path& data_dir) {
  const fs::path tmp_dir = data_dir / "kestrolane-tmp-files";
  std::vector<std::string> paths = manifest_paths(tmp_dir).value_or(std::vector<std::string>{});
  std::set<std::string> known(paths.begin(), paths.end());
  std::uint64_t count = paths.size();
  std::error_code ec;
  fs::directory_iterator it(tmp_dir, ec);
  if (ec) return count;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_regular_file(sec) || sec) continue;
    const auto name = it->path().filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "txt") continue;
    if (known.insert(it->path().string()).second) ++count;
  }
  return count;
}

}  // namespace kl
