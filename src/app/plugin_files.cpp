/*
 * Checks plug-in ids, loads a chosen plug-in file as UTF-8 text, and keeps the on/off flags in
 * "state.json". The two readers treat failure differently: a plug-in file that cannot be used
 * gives an error with its reason, while an unusable state file just gives an empty map. Writing
 * the state replaces the whole text, so a caller changing one flag must pass the others along as
 * well.
 */
#include "app/plugin_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/file_helpers.hpp"
#include "models/file_read.hpp"
#include "models/unicode_text.hpp"

namespace kl {

namespace fs = std::filesystem;

// Works on bytes, so a dot, a slash, an upper-case letter or any part of a non-ASCII character
// makes the id invalid.
bool is_valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

fs::path plugin_folder(const fs::path& data_dir) { return data_dir / "plugins" / "highlight"; }

AppResult<std::string> read_plugin_file(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(app_error(AppErrorKind::NotFound, fmt::format("读不到插件文件：{}", os_error_text(errno))));
  if (S_ISDIR(st.st_mode)) return std::unexpected(app_error(AppErrorKind::Invalid, "选中的不是一个文件"));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Tested on the size from stat, before the content is loaded into memory. The limit is
  // inclusive: 262144 bytes pass, 262145 do not.
  if (size > kPluginFileMaxBytes)
    return std::unexpected(app_error(AppErrorKind::Invalid,
                                     fmt::format("插件文件太大（{} KB，上限 {} KB）", size / 1024, kPluginFileMaxBytes / 1024)));
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(io_error_with_context("读插件文件失败：", bytes.error()));
  std::string text = std::move(*bytes);
  if (!is_valid_utf8(text)) return std::unexpected(app_error(AppErrorKind::Invalid, "插件文件不是 UTF-8 文本"));
  return text;
}

PluginState read_plugin_state(const fs::path& folder) {
  auto bytes = read_file_bytes(folder / "state.json");
  if (!bytes) return {};
  const std::string& text = *bytes;
  PluginState out;
  try {
    auto v = nlohmann::json::parse(text);
    if (!v.is_object()) return {};
    for (const auto& [k, b] : v.items()) {
      // One value that is not a boolean discards the entries already gathered too, so the result
      // is never a partial map.
      if (!b.is_boolean()) return {};
      out[k] = b.get<bool>();
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::string plugin_state_text(const PluginState& state) {
  // Without this case the code below would put a line break between the braces of an empty object.
  if (state.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  // The map iterates in key order, so equal states give identical text whatever order the flags
  // were set in.
  for (const auto& [id, on] : state) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_json_string(out, id);
    out += on ? ": true" : ": false";
  }
  out += "\n}";
  return out;
}

AppResult<void> write_plugin_state(const fs::path& folder, const PluginState& state) {
  if (auto w = write_atomic(folder / "state.json", plugin_state_text(state)); !w)
    return std::unexpected(app_error(AppErrorKind::Io,
                                     fmt::format("写入插件状态失败：{}", app_error_from_io(w.error()).message)));
  return {};
}

}  // namespace kl
