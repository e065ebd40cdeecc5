// Applying a downloaded update from the running program: the checks that the program can
// replace itself, then a copy of the program started as the update helper, which must report
// ready within 8 seconds. The caller ends the program afterwards.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "updater/update_manifest.hpp"
#include "updater/update_state.hpp"

namespace kl {

struct ApplyEnv {
  std::filesystem::path exe;  // the running program
  std::expected<std::filesystem::path, std::string> update_dir;
  // A folder of the installed system (never updated in place, even when root could write it).
  std::function<bool(const std::filesystem::path&)> is_system_folder;
  std::chrono::milliseconds ready_wait{8000};
};

// "程序目录不可写，无法自动更新（{}）。请前往官网下载完整包" when the program's folder is a
// system folder or a fresh file cannot be created there.
std::expected<void, std::string> check_program_dir_writable(const ApplyEnv& env);
// "当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新".
std::expected<void, std::string> check_not_temp_or_zip(const std::filesystem::path& exe);

// Copies the program to update/apply-<pid>-<ms>, starts it with the helper's arguments and
// waits for update/helper-<pid>.ready.
std::expected<void, std::string> launch_apply_helper(const ApplyEnv& env,
                                                     const std::filesystem::path& source,
                                                     const UpdateManifest& manifest);

// apply_update_cmd up to the helper being ready.
std::expected<void, std::string> run_apply_update(UpdateState& state, const ApplyEnv& env);

}  // namespace kl
