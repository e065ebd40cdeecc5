// The least of the syntax-highlight plug-in files that the dispatcher's own commands
// need: the plug-in folder, id rules, reading a chosen file, and the enabled-state file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace kl {

inline constexpr std::uint64_t kPluginFileMaxBytes = 262144;

// 1 to 64 bytes of a-z, 0-9, "_" and "-".
bool is_valid_plugin_id(std::string_view id);
// <data>/plugins/highlight; nothing is created.
std::filesystem::path plugin_folder(const std::filesystem::path& data_dir);
AppResult<std::string> read_plugin_file(const std::filesystem::path& path);

using PluginState = std::map<std::string, bool>;
// "state.json" of the folder; anything but a JSON object of booleans reads as empty.
PluginState read_plugin_state(const std::filesystem::path& folder);
std::string plugin_state_text(const PluginState& state);
AppResult<void> write_plugin_state(const std::filesystem::path& folder, const PluginState& state);

}  // namespace kl
