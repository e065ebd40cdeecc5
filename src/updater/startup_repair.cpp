/*
 * Puts the program's files back in order after an interrupted update and clears old files from the
 * update folder. repair_program_files() treats the executable first and then the lib folder, each
 * time restoring a missing original before it considers deleting the backup. clean_update_folder()
 * works separately and deletes by age, for files also by name. File system errors are turned into
 * "not there" or ignored, so neither function reports failure to its caller.
 */
#include "updater/startup_repair.hpp"

#include <array>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kl {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

Clock::time_point to_time_point(const struct timespec& ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Last-write time following links (stat) or of the entry itself (lstat).
std::optional<Clock::time_point> mtime_of(const fs::path& p, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return to_time_point(st.st_mtim);
}

// Links are followed, so a link whose target is gone counts as missing.
bool existing_file(const fs::path& p) {
  std::error_code ec;
  auto s = fs::status(p, ec);
  return !ec && fs::exists(s) && !fs::is_directory(s);
}

bool existing_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A path whose time cannot be read is not stale, so the doubt keeps the backup.
bool stale(const fs::path& p, std::chrono::seconds limit) {
  auto m = mtime_of(p, true);
  return m && older_than(Clock::now(), *m, limit);
}

// An empty string matches anything on that side, so one table can hold prefix-only and suffix-only
// rows.
struct LeftoverRule {
  std::string_view begins;
  std::string_view ends;
};

// The updater's leftovers. On Linux the helper copy of the executable has no extension
// ("apply-<pid>-<ms>"), so its row asks only for the prefix.
constexpr std::array<LeftoverRule, 6> kLeftovers = {{
    {"apply-", ""},
    {"ok-", ".json"},
    {"failed-", ".json"},
    {"helper-", ".ready"},
    {".kestrolane_update_probe_", ""},
    {"", ".part"},
}};

}  // namespace

bool older_than(Clock::time_point now, Clock::time_point mtime, std::chrono::seconds limit) {
  // Keeps a file stamped ahead of the clock, for example after the clock was set back.
  if (mtime > now) return false;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime);  // fraction dropped
  // With a limit of 3600, an age of 3600.9 s drops to 3600 and is not old; 3601 s is.
  return age > limit;
}

// The length test keeps prefix and suffix from sharing characters: "ok-.json" just fits with 3 + 5
// = 8. "apply.log" matches no row, because the prefix is "apply-" with a dash, so the log survives
// the clean-up.
bool is_update_leftover(std::string_view name) {
  for (const auto& r : kLeftovers)
    if (name.starts_with(r.begins) && name.ends_with(r.ends) &&
        name.size() >= r.begins.size() + r.ends.size())
      return true;
  return false;
}

void repair_program_files(const std::optional<fs::path>& exe_opt, const fs::path& data_dir,
                          const RetryPacing& pacing) {
  if (!exe_opt) return;
  const fs::path& exe = *exe_opt;
  const fs::path exe_old = old_exe_path(exe);
  const fs::path exe_new = new_exe_path(exe);
  std::error_code ec;

  // If the restore fails, the executable is still missing, and the check further down then leaves
  // the backup alone.
  if (!existing_file(exe) && existing_file(exe_old)) {
    if (auto r = rename_with_retry(exe_old, exe, pacing))
      log_startup_recovery(data_dir,
                           fmt::format("程序本体缺失，已从备份恢复：{}", exe_old.string()));
    else
      log_startup_recovery(data_dir, fmt::format("程序本体缺失且备份恢复失败：{}（备份仍在：{}）",
                                                 r.error(), exe_old.string()));
  }

  if (existing_file(exe_new)) fs::remove(exe_new, ec);

  // Only while the executable is there: a backup is never the last copy that gets deleted.
  if (existing_file(exe) && path_exists(exe_old) && stale(exe_old, kStaleBackupAge))
    fs::remove(exe_old, ec);

  // A bare file name gives no folder in which to look for lib.
  if (!exe.has_parent_path()) return;
  const fs::path folder = exe.parent_path();
  const fs::path lib = folder / "lib";
  const fs::path lib_old = lib_old_path(folder);

  if (!path_exists(lib) && existing_folder(lib_old)) {
    if (auto r = rename_with_retry(lib_old, lib, pacing))
      log_startup_recovery(data_dir, fmt::format("运行库缺失，已从备份恢复：{}", lib_old.string()));
    else
      log_startup_recovery(data_dir, fmt::format("运行库缺失且备份恢复失败：{}（备份仍在：{}）",
                                                 r.error(), lib_old.string()));
  }

  // Both folders must exist, so a failed restore above never leads to deleting the only copy.
  if (existing_folder(lib) && existing_folder(lib_old) && stale(lib_old, kStaleBackupAge))
    fs::remove_all(lib_old, ec);
}

void clean_update_folder(const fs::path& data_dir) {
  auto dir = update_dir(data_dir);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  const auto now = Clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    std::error_code e2;
    // The entry itself is examined, not a link's target: a link to a folder is handled as a file,
    // by its name, and only the link is removed.
    auto kind = it->symlink_status(e2);
    if (e2) continue;
    auto mtime = mtime_of(p, false);
    if (!mtime) continue;
    if (fs::is_directory(kind)) {
      // Folders go by age alone, whatever their name, with all their contents.
      if (older_than(now, *mtime, kStaleFolderAge)) fs::remove_all(p, e2);
      continue;
    }
    if (is_update_leftover(p.filename().string()) && older_than(now, *mtime, kStaleLeftoverAge))
      fs::remove(p, e2);
  }
}

}  // namespace kl
