// The update check: the endpoint's newest version, then, when it is newer than the running
// one, the manifest of its package, validated and stored in UpdateState. The automatic
// check runs the same steps, at most once an hour after a failure (auto-check.json).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "services/http.hpp"
#include "updater/update_manifest.hpp"
#include "updater/update_state.hpp"

namespace kl {

struct UpdateCheckResult {
  std::string latestVersion;
  std::optional<UpdateManifest> manifest;
  bool upToDate = false;
  std::optional<std::string> notice;
};

// The reply object, keys in the record's order.
nlohmann::ordered_json check_result_to_json(const UpdateCheckResult& r);

// Runs a job on the blocking pool and waits for it. A job that throws, or a pool that does
// not take it, comes back as the failure's description.
using BlockingRunner = std::function<std::expected<void, std::string>(std::function<void()>)>;

struct CheckEnv {
  BlockingRunner run_blocking;  // none: the job runs on the calling thread
  FetchPacing pacing;           // the retry pauses of the endpoint reads
};

// Wall-clock milliseconds since 1970 (0 before).
std::uint64_t now_unix_ms();

// The trimmed version text of the endpoint, or a failure text.
std::expected<std::string, std::string> fetch_latest_version(const FetchPacing& pacing = {});
// The accepted manifest, none when the endpoint's package is not newer, or a failure text.
std::expected<std::optional<UpdateManifest>, std::string> fetch_update_manifest(
    const FetchPacing& pacing = {});

std::expected<UpdateCheckResult, std::string> check_for_update(UpdateState& state,
                                                               const CheckEnv& env = {});

// check_update_cmd: takes the cancel flag before and after the check.
std::expected<UpdateCheckResult, std::string> run_check_update(UpdateState& state,
                                                               const CheckEnv& env = {});

// <data folder>/auto-check.json; none for an empty data folder.
std::optional<std::filesystem::path> auto_check_file(const std::filesystem::path& data_dir);

// auto_check_update_cmd after the setting was read (`auto_update` none: its lock was
// poisoned). None: no check was made.
std::expected<std::optional<UpdateCheckResult>, std::string> run_auto_check_update(
    std::optional<bool> auto_update, const std::filesystem::path& data_dir, UpdateState& state,
    const CheckEnv& env = {});

}  // namespace kl
