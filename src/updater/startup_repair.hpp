// Start-up repair after an interrupted update, and the clean-up of the update folder.
// Both touch only the names below, never fail and never stop start-up; restores are
// logged to update/apply.log, deletions are not.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/exe_path.hpp"
#include "updater/repair_helpers.hpp"

namespace kl {

inline constexpr std::chrono::seconds kStaleBackupAge{3600};       // kestrolane.old, lib.old
inline constexpr std::chrono::seconds kStaleFolderAge{2'592'000};  // folders in update/ (30 days)
inline constexpr std::chrono::seconds kStaleLeftoverAge{
    604'800};  // leftover files in update/ (7 days)

// Restores a missing executable or lib folder from its ".old" backup, deletes a staged
// "<exe>.new", and deletes backups older than an hour while the original is present.
// `exe` none: nothing happens. `data_dir` is where update/apply.log lives.
void repair_program_files(const std::optional<std::filesystem::path>& exe,
                          const std::filesystem::path& data_dir, const RetryPacing& pacing = {});

// Deletes folders older than 30 days and leftover files older than 7 days directly in
// data_dir/update; everything else stays.
void clean_update_folder(const std::filesystem::path& data_dir);

// Whether a file name in the update folder is one of the updater's leftovers:
// "apply-…" (the helper copy of the executable), "ok-….json", "failed-….json",
// "helper-….ready", ".kestrolane_update_probe_…", "….part".
bool is_update_leftover(std::string_view name);

// Age in whole seconds is greater than `limit`; a time in the future is never old.
bool older_than(std::chrono::system_clock::time_point now,
                std::chrono::system_clock::time_point mtime, std::chrono::seconds limit);

}  // namespace kl
