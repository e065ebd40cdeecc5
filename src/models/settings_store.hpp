// The live settings with the data folder. It is kept behind its own lock in AppState,
// and it is the only writer of config.json: every write goes through write_config
// while the caller holds that lock, so an older record can never land after a newer one.
#pragma once

#include <filesystem>

#include "base/app_error.hpp"
#include "models/settings.hpp"

namespace kl {

inline constexpr std::string_view kSettingsPoisonedText = "设置存储锁已损坏，请重启应用";

struct SettingsStore {
  AppSettings settings;
  std::filesystem::path data_dir;
  // config.json was there at start-up but could not be decoded: before anything is
  // written over it, it is kept beside it as "config.json.bad-<unix ms>".
  bool keep_undecodable_config = false;
  // config.json was there at start-up but could not be read (its errno): the settings in use
  // are the defaults, and a save must not replace a file it has never seen. Each write reads
  // it again: still unreadable refuses the write, readable now is kept like an undecodable one.
  int unreadable_config = 0;

  std::filesystem::path config_path() const { return data_dir / "config.json"; }

  // Writes `record` as config.json (the caller holds the store's lock).
  AppResult<void> write_config(const AppSettings& record);

  // save_settings under the lock: normalise, write, and only after a successful write
  // replace the live settings. Returns the normalised record as stored.
  AppResult<AppSettings> save(AppSettings incoming);
};

// Builds the store start-up uses from the data folder's config.json.
SettingsStore load_settings_store(const std::filesystem::path& data_dir);

}  // namespace kl
