#include "models/settings_store.hpp"

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/file_helpers.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "models/file_read.hpp"

namespace kl {

AppResult<void> SettingsStore::write_config(const AppSettings& record) {
  const auto target = config_path();
  if (unreadable_config != 0) {
    auto again = read_file_bytes(target);
    if (!again && again.error() != ENOENT) {
      return std::unexpected(
          app_error(AppErrorKind::Io,
                    fmt::format("写入配置文件失败：现有的 config.json 无法读取，未覆盖它：{}",
                                os_error_text(again.error()))));
    }
    if (again) keep_undecodable_config = true;
    unreadable_config = 0;
  }
  if (keep_undecodable_config) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
      auto bad = target;
      bad += fmt::format(".bad-{}", now_millis());
      std::filesystem::copy_file(target, bad, std::filesystem::copy_options::none, ec);
      if (ec) {
        // Writing now would destroy the only copy of the user's file.
        return std::unexpected(app_error(
            AppErrorKind::Io, fmt::format("写入配置文件失败：{}", app_error_from_io(ec).message)));
      }
      log_diag("config.json 无法解析，原文件已另存为 {}", bad.string());
    }
    keep_undecodable_config = false;
  }
  return write_config_file(target, record);
}

AppResult<AppSettings> SettingsStore::save(AppSettings incoming) {
  normalize_settings(incoming);
  if (auto w = write_config(incoming); !w) return std::unexpected(w.error());
  settings = incoming;
  return incoming;
}

SettingsStore load_settings_store(const std::filesystem::path& data_dir) {
  // Temporaries of config.json that a run killed in the middle of a save left behind: older
  // than this load and not locked by a writer at work (another instance may be saving now).
  if (const std::size_t removed =
          remove_stale_atomic_temps_of(data_dir / "config.json", std::chrono::system_clock::now()))
    log_diag("已清理 {} 个中断的设置保存留下的临时文件", removed);
  LoadedConfig loaded = load_config_file_ex(data_dir);
  if (loaded.read_error != 0)
    log_diag("config.json 无法读取（{}），本次使用默认设置，不会覆盖该文件",
             os_error_text(loaded.read_error));
  return SettingsStore{std::move(loaded.settings), data_dir, loaded.undecodable, loaded.read_error};
}

}  // namespace kl
