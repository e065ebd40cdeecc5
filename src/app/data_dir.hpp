// The data folder: where config.json, data/reader.db, update/, the recovery folders and
// the plug-ins live. The program's own folder for a portable install (writable by the
// user and not a system folder), else $XDG_DATA_HOME/Kestrolane
// (~/.local/share/Kestrolane). Resolved once per process.
#pragma once

#include <filesystem>
#include <optional>

namespace kl {

struct DataDir {
  std::filesystem::path path;
  bool writable = false;
  bool fallback = false;

  bool operator==(const DataDir&) const = default;
};

// Whether a file can be created in `dir` (a fresh ".kestrolane-write-probe-<uuid>" file,
// deleted again).
bool dir_is_writable(const std::filesystem::path& dir);

// A folder of the installed system (below /usr, /bin, /sbin, /lib*, /opt) owned by root:
// never used as the data folder even when the current user (root) could write there.
bool is_system_folder(const std::filesystem::path& dir);

// The folder of the running executable, or "." when it cannot be told.
std::filesystem::path program_dir();
// $XDG_DATA_HOME/Kestrolane when that variable holds an absolute path, else
// $HOME/.local/share/Kestrolane, else "./Kestrolane".
std::filesystem::path fallback_data_dir();

DataDir choose_data_dir(const std::filesystem::path& program_folder,
                        const std::filesystem::path& fallback_folder);

// The process's data folder; the first call resolves it, later calls return copies.
DataDir app_data_dir();
// Resolves the data folder now, to `forced` when given (klctl --data-dir, tests of the
// whole program). Returns false when it was already resolved (the value then stays).
bool init_app_data_dir(std::optional<std::filesystem::path> forced = std::nullopt);

}  // namespace kl
