// The update helper: a copy of the program started with "--apply-update". It checks its
// arguments and where it runs, says it is ready, waits for the old program to end, puts the
// new program file (and tree, and lib folder) in place with backups, starts the new version
// and waits for it to confirm itself; anything failing after the first replacement is rolled
// back and the old version started again. Every step goes to update/apply.log.
//
// Exit codes: 0 updated and confirmed; 1 failed and rolled back; 2 refused before any
// program file was touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "updater/repair_helpers.hpp"

namespace kl {

struct ApplyHelperArgs {
  std::uint32_t pid = 0;
  std::filesystem::path target;
  std::filesystem::path source;
  std::string new_version;
  std::filesystem::path update_folder;
  std::optional<std::filesystem::path> tree;
};

// None when a required value is missing or "--pid" is no unsigned 32-bit decimal.
std::optional<ApplyHelperArgs> read_apply_helper_args(std::span<const std::string> args);

// The waits of the helper; tests shorten them.
struct HelperTiming {
  std::chrono::milliseconds old_process{60'000};
  std::chrono::milliseconds settle{250};
  std::chrono::milliseconds ok_marker{30'000};
  RetryPacing rename_retry;
};

// The update folder the program in `program_folder` would use (the start-up's data-folder
// rule joined with "update").
using UpdateFolderRule = std::function<std::filesystem::path(const std::filesystem::path&)>;

int run_apply_helper(std::span<const std::string> args, const UpdateFolderRule& rule,
                     const HelperTiming& timing = {});

}  // namespace kl
