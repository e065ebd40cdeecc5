// The marker files that close an update: the ok marker a started version writes once it
// is up ("ok-<version>.json"), which the update helper waits for, and the failure marker
// the helper leaves after a rollback ("failed-<version>.json"), which the pages collect.
// Compact JSON, members in alphabetical order, plain writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

// "ok-<v>.json" for a manifest version: blanks trimmed, leading "v"s dropped, then made
// safe for a file name.
std::string ok_marker_name(std::string_view version);
// "failed-<v>.json", the version only made safe for a file name.
std::string failure_marker_name(std::string_view version);

// core_mark_ready: writes {"ts":..,"version":..} as ok-<version>.json into the update
// folder, creating the folder; every failure is ignored.
void write_ok_marker(const std::filesystem::path& update_dir, std::string_view version);

// {"reason":..,"ts":..,"version":..} as failed-<version>.json; failures ignored.
void write_failure_marker(const std::filesystem::path& update_dir, std::string_view version,
                          std::string_view reason);

// take_update_failure_cmd: the newest failure marker, consumed, as
// "更新到 v{} 失败：{}" or "自动更新失败：{}"; none when there is none or it is unreadable.
std::optional<std::string> take_update_failure(const std::filesystem::path& update_dir);

}  // namespace kl
