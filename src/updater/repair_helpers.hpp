// Names of the copies the updater keeps beside the executable, a rename that waits for a
// file another process still holds, and the lines of update/apply.log. The update helper
// and the start-up repair share them.
//
// Linux naming: the executable is "kestrolane"; its backup and staged replacement are the
// executable's file name with ".old" and ".new" appended ("kestrolane.old",
// "kestrolane.new"), the library folder's backup is "lib.old".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kl {

// Used in place of the executable's file name when the path has none or it is not text.
inline constexpr std::string_view kDefaultExeName = "kestrolane";
inline constexpr std::string_view kStartupRecoveryPrefix = "启动恢复：";

// data folder / "update", not created. Fails with "无法确定数据目录" for an empty path.
std::expected<std::filesystem::path, std::string> update_dir(const std::filesystem::path& data_dir);

std::filesystem::path old_exe_path(const std::filesystem::path& exe);
std::filesystem::path new_exe_path(const std::filesystem::path& exe);
std::filesystem::path lib_old_path(const std::filesystem::path& folder);

// How rename_with_retry waits; tests pass a fake clock so 30 seconds cost nothing, and may
// replace the rename itself (it returns 0 or an errno value) to make it fail.
struct RetryPacing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// Renames, replacing a file at `to`. A failure of any kind is retried every 100 ms until
// 30 s have passed since the first attempt; then "程序文件被占用（<system text>）".
std::expected<void, std::string> rename_with_retry(const std::filesystem::path& from,
                                                   const std::filesystem::path& to,
                                                   const RetryPacing& pacing = {});

// Appends "[YYYYMMDD_HHMMSS] message\n" (local time), creating the file but not its folder.
// Every failure is ignored.
void append_apply_log(const std::filesystem::path& log_file, std::string_view message);

// "启动恢复：" + message into apply.log of the update folder, when that folder exists.
void log_startup_recovery(const std::filesystem::path& data_dir, std::string_view message);

// The local-time stamp of a log line, e.g. 20250305_090703.
std::string apply_log_stamp(std::chrono::system_clock::time_point t);

}  // namespace kl
