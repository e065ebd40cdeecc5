/*
 * Writes and collects the small JSON files that record how an update ended. Both writers build an
 * ordered JSON object, so members keep their insertion order, and pass the text to one plain write
 * that reports nothing back. The reader scans the folder for failure files, takes the newest by
 * modification time, deletes it and turns its members into one message for the user.
 */
#include "updater/update_markers.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "updater/update_check.hpp"
#include "updater/update_manifest.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

void write_plain(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

std::string ok_marker_name(std::string_view version) {
  // Trimming comes first, otherwise a leading blank would hide the "v": " v1.2" becomes "v1.2",
  // then "1.2".
  std::string_view v = trim_utf8_white_space(version);
  while (v.starts_with('v')) v.remove_prefix(1);
  return fmt::format("ok-{}.json", sanitize_version_for_file(v));
}

std::string failure_marker_name(std::string_view version) {
  return fmt::format("failed-{}.json", sanitize_version_for_file(version));
}

void write_ok_marker(const fs::path& update_dir, std::string_view version) {
  std::error_code ec;
  fs::create_directories(update_dir, ec);
  nlohmann::ordered_json j;
  j["ts"] = now_unix_ms();
  j["version"] = version;
  write_plain(update_dir / fmt::format("ok-{}.json", sanitize_version_for_file(version)),
              dump_json(j));
}

void write_failure_marker(const fs::path& update_dir, std::string_view version,
                          std::string_view reason) {
  nlohmann::ordered_json j;
  j["reason"] = reason;
  j["ts"] = now_unix_ms();
  j["version"] = version;
  write_plain(update_dir / failure_marker_name(version), dump_json(j));
}

std::optional<std::string> take_update_failure(const fs::path& update_dir) {
  std::error_code ec;
  // With an error code passed in, a missing folder ends in "no failure" rather than an exception.
  fs::directory_iterator it(update_dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8_lossy(it->path().filename().native());
    if (name.size() < 7 || !name.starts_with("failed-") || !name.ends_with(".json")) continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    if (tec) continue;
    // The comparison is strict, so of two files with equal times the first one met stays chosen.
    if (!newest || t > newest_time) {
      newest = it->path();
      newest_time = t;
    }
  }
  if (!newest) return std::nullopt;
  std::ifstream in(*newest, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  in.close();
  // Deleted before parsing, so a malformed marker is consumed too and does not come back on the
  // next call.
  fs::remove(*newest, ec);
  auto parsed = parse_json_text(ss.str());
  if (!parsed) return std::nullopt;
  const auto& v = parsed->value;
  // Gives none for a value that is no object, a missing key or a non-string member, so
  // {"reason":5} falls back to the default reason.
  auto member = [&](const char* key) -> std::optional<std::string> {
    if (!v.is_object()) return std::nullopt;
    auto m = v.find(key);
    if (m == v.end() || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
  };
  std::string reason = member("reason").value_or("未知原因");
  auto version = member("version");
  if (version && !version->empty()) return fmt::format("更新到 v{} 失败：{}", *version, reason);
  return fmt::format("自动更新失败：{}", reason);
}

}  // namespace kl
