// Syntax-highlight plug-ins: one JSON manifest per plug-in in <data>/plugins/highlight, named
// <id>.json, and "state.json" beside them mapping ids to false for those switched off. The
// back end stores, checks, lists and switches plug-ins; the pages interpret the manifests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "models/text_records.hpp"  // PluginInfo and its JSON form

namespace kl {

inline constexpr std::uint64_t kPluginFileMaxBytes = 262144;

// 1 to 64 bytes of a-z, 0-9, "_" and "-".
bool is_valid_plugin_id(std::string_view id);
// <data>/plugins/highlight; nothing is created.
std::filesystem::path plugin_folder(const std::filesystem::path& data_dir);
// A file the user chose: its text, when it is a file of at most 256 KiB holding UTF-8.
AppResult<std::string> read_plugin_file(const std::filesystem::path& path);

using PluginState = std::map<std::string, bool>;
// "state.json" of the folder; anything but a JSON object of booleans reads as empty.
PluginState read_plugin_state(const std::filesystem::path& folder);
std::string plugin_state_text(const PluginState& state);
AppResult<void> write_plugin_state(const std::filesystem::path& folder, const PluginState& state);

// Whether a file name in the plug-in folder names a plug-in: "<valid id>.json", not
// "state.json".
bool is_plugin_manifest_name(std::string_view name);

// The record of the manifest `name` in `folder`; none when the name does not end in ".json".
// Problems of the file are recorded in `error`, never failed.
std::optional<PluginInfo> check_plugin_manifest(const std::filesystem::path& folder, std::string_view name,
                                                bool enabled);

// Every plug-in of the folder with its state, sorted by id (byte order).
std::vector<PluginInfo> scan_plugin_folder(const std::filesystem::path& folder, const PluginState& state);

// Moves manifests of the two older layouts (<data>/plugin/highlight/<id>.json and
// <data>/plugins/<id>/plugin.json) into the plug-in folder; a name already taken by another
// content gets the manifest as "<id>.json.bak" (or ".bak.1" ... ".bak.99"). Failures are ignored.
void migrate_legacy_plugins(const std::filesystem::path& data_dir);

// Moves one legacy file to `target`, or deletes it when `target` holds the same bytes, or puts
// it beside `target` under the first free backup name; then tries to remove `legacy_folder`.
void pick_backup_name(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::filesystem::path& legacy_folder);

// Installs the manifest at `path` as <id>.json; its record.
AppResult<PluginInfo> import_plugin_file(const std::filesystem::path& data_dir, const std::filesystem::path& path);
AppResult<void> remove_plugin_file(const std::filesystem::path& data_dir, std::string_view id);
AppResult<void> set_plugin_state(const std::filesystem::path& data_dir, std::string_view id, bool enabled);

}  // namespace kl
