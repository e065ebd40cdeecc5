// The package download: one transfer at a time into the staging folder of its version,
// three attempts, progress events, the SHA-256 against the manifest, then the preparation of
// its package form (package_checks.hpp). An earlier download with the right size and digest
// is reused without a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "updater/update_check.hpp"
#include "updater/update_manifest.hpp"
#include "updater/update_state.hpp"

namespace kl {

inline constexpr std::string_view kUpdateProgressEvent = "sm://update-progress";

struct DownloadEnv {
  std::filesystem::path update_dir;  // <data folder>/update
  // Receives each UpdateProgress as compact JSON text; failures are the sink's affair.
  std::function<void(std::string)> emit;
  // The pauses between attempts, sliced by 50 ms; the default sleeps for real.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The UpdateProgress payload.
std::string update_progress_json(std::string_view phase, std::uint64_t received,
                                 std::uint64_t total, std::string_view version);

// Equal length and equal under ASCII case folding (no trimming).
bool digest_eq(std::string_view a, std::string_view b);

// The path of the prepared program in the staging folder and the package's size.
std::expected<std::pair<std::filesystem::path, std::uint64_t>, std::string> download_update_package(
    const UpdateManifest& manifest, UpdateState& state, const DownloadEnv& env);

// download_update_cmd: one download at a time, the record kept current, the cancel flag
// taken before and after. `update_dir` is the failure text of the data folder when it has
// none.
std::expected<void, std::string> run_download_update(
    UpdateState& state, const std::expected<std::filesystem::path, std::string>& update_dir,
    const DownloadEnv& env, const BlockingRunner& run_blocking = {});

}  // namespace kl
