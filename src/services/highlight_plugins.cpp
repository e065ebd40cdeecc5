/*
 * Keeps highlight plug-ins as JSON files in one folder, where the presence of a manifest is what
 * makes a plug-in installed. Scanning and importing both build their records through
 * check_plugin_manifest, which reports a bad file inside the record. Switching a plug-in reads
 * state.json, changes one entry and writes the whole map back; an id without an entry counts as
 * enabled. Migration moves files of the older layouts into the same folder.
 */
#include "services/highlight_plugins.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_helpers.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "models/file_read.hpp"
#include "models/unicode_text.hpp"
#include "text/text_case.hpp"

namespace kl {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kJsonExt = ".json";

// Returns a view into the argument, whose text must outlive it. Only the parser sees the shortened
// text; stored manifests keep their byte order mark.
std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// A trimmed string member, empty when missing or not a string.
std::string string_member(const nlohmann::json& doc, const char* key) {
  // A document that is an array or a number has no members to look up. The type test further down
  // matters too, since get_ref throws when the value is not a string.
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return {};
  return std::string(trim_unicode_ws(it->get_ref<const std::string&>()));
}

// Brings the listed extensions to one form: " .CPP", "cpp" and "..cpp" all become "cpp". Entries
// that are not strings or end up empty are skipped; order and duplicates stay as in the manifest.
std::vector<std::string> extensions_member(const nlohmann::json& doc) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  auto it = doc.find("extensions");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    std::string_view s = trim_unicode_ws(e.get_ref<const std::string&>());
    while (s.starts_with('.')) s.remove_prefix(1);
    if (s.empty()) continue;
    out.push_back(unicode_lower(s));
  }
  return out;
}

// The directory's entry names, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  // Each name is copied at once, because the next readdir may overwrite the entry.
  while (const struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// stat follows links, so a link to a regular file counts as a file.
bool is_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat also sees a link whose target is gone, so a name held by such a link counts as taken.
bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// rmdir removes only an empty folder, so one that still holds something survives. The result is
// ignored because staying is an acceptable outcome.
void try_remove_folder(const fs::path& p) { ::rmdir(p.c_str()); }

}  // namespace

// The id becomes a file name. With neither slash nor dot allowed, an id such as "../x" cannot name
// a path outside the plug-in folder.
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
  // Tested before the size, since the size reported for a directory says nothing about a text.
  if (S_ISDIR(st.st_mode)) return std::unexpected(app_error(AppErrorKind::Invalid, "选中的不是一个文件"));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kPluginFileMaxBytes)
    return std::unexpected(app_error(AppErrorKind::Invalid,
                                     fmt::format("插件文件太大（{} KB，上限 {} KB）", size / 1024, kPluginFileMaxBytes / 1024)));
  // A pipe or device reports no size and may never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(app_error(AppErrorKind::Invalid, "选中的不是一个文件"));
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(io_error_with_context("读插件文件失败：", bytes.error()));
  std::string text = std::move(*bytes);
  // The file may have grown between the stat and the read, so the limit is applied again to the
  // bytes that arrived.
  if (text.size() > kPluginFileMaxBytes)
    return std::unexpected(app_error(AppErrorKind::Invalid, fmt::format("插件文件太大（{} KB，上限 {} KB）",
                                                                         text.size() / 1024, kPluginFileMaxBytes / 1024)));
  if (!is_valid_utf8(text)) return std::unexpected(app_error(AppErrorKind::Invalid, "插件文件不是 UTF-8 文本"));
  return text;
}

// One value that is not a boolean discards the whole map. Since an absent id means enabled, a
// damaged state file switches every plug-in on instead of failing.
PluginState read_plugin_state(const fs::path& folder) {
  auto bytes = read_file_bytes(folder / "state.json");
  if (!bytes) return {};
  auto parsed = parse_json_text(*bytes);
  if (!parsed || !parsed->value.is_object()) return {};
  PluginState out;
  for (const auto& [k, b] : parsed->value.items()) {
    if (!b.is_boolean()) return {};
    out[k] = b.get<bool>();
  }
  return out;
}

// Writes one entry per line, indented by two spaces. The map is sorted by id, so equal states give
// equal bytes.
std::string plugin_state_text(const PluginState& state) {
  if (state.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [id, on] : state) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_json_string(out, id);
    out += on ? ": true" : ": false";
  }
  out += "\n}";
  return out;
}

// Replaces the file with the text of this map, so callers pass the complete state and not just the
// entry they changed.
AppResult<void> write_plugin_state(const fs::path& folder, const PluginState& state) {
  if (auto w = write_atomic(folder / "state.json", plugin_state_text(state)); !w)
    return std::unexpected(app_error(AppErrorKind::Io,
                                     fmt::format("写入插件状态失败：{}", app_error_from_io(w.error()).message)));
  return {};
}

// The name "state.json" is excluded explicitly because "state" would pass as an id. A bare ".json"
// leaves an empty id and fails.
bool is_plugin_manifest_name(std::string_view name) {
  if (!name.ends_with(kJsonExt) || name == "state.json") return false;
  return is_valid_plugin_id(name.substr(0, name.size() - kJsonExt.size()));
}

// Returns a record even for a broken file, so a list can show the plug-in together with its error.
// The name is tested only for its ending; whether the id is valid is the caller's business.
std::optional<PluginInfo> check_plugin_manifest(const fs::path& folder, std::string_view name, bool enabled) {
  if (!name.ends_with(kJsonExt)) return std::nullopt;
  PluginInfo info;
  info.id = std::string(name.substr(0, name.size() - kJsonExt.size()));
  info.enabled = enabled;
  const fs::path file = folder / name;
  struct stat st{};
  // A failed stat does not end the check: the read below then supplies the error text, and the
  // size keeps its default.
  const bool has_meta = ::stat(file.c_str(), &st) == 0;
  if (has_meta) info.size_bytes = static_cast<std::uint64_t>(st.st_size);
  if (info.size_bytes > kPluginFileMaxBytes) {
    info.error = fmt::format("清单太大（{} KB，上限 {} KB）", info.size_bytes / 1024, kPluginFileMaxBytes / 1024);
    return info;
  }
  if (has_meta && !S_ISREG(st.st_mode)) {
    // No read has taken place here, so an error number is chosen to give a fitting system text:
    // EISDIR for a directory, EINVAL for a pipe or device.
    info.error = fmt::format("读不到清单：{}", os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return info;
  }
  auto bytes = read_file_bytes(file);
  if (!bytes) {
    info.error = fmt::format("读不到清单：{}", os_error_text(bytes.error()));
    return info;
  }
  // Uses the bytes actually read, which catches a file that grew after the stat.
  if (bytes->size() > kPluginFileMaxBytes) {
    info.error = fmt::format("清单太大（{} KB，上限 {} KB）", bytes->size() / 1024, kPluginFileMaxBytes / 1024);
    return info;
  }
  if (!is_valid_utf8(*bytes)) {
    info.error = "读不到清单：插件文件不是 UTF-8 文本";
    return info;
  }
  // Stored before parsing, so a record with a JSON error still carries the text. The move must
  // come first, because the parser reads a view of info.manifest.
  info.manifest = std::move(*bytes);
  auto parsed = parse_json_text(without_bom(info.manifest));
  if (!parsed) {
    info.error = fmt::format("清单不是合法 JSON：{}", parsed.error());
    return info;
  }
  const nlohmann::json& doc = parsed->value;
  const std::string id = string_member(doc, "id");
  info.version = string_member(doc, "version");
  info.description = string_member(doc, "description");
  info.extensions = extensions_member(doc);
  // The file name decides the id. A manifest without one is accepted, while "b" inside a.json sets
  // the error and leaves the other fields filled.
  if (!id.empty() && id != info.id) info.error = fmt::format("清单里的 id（{}）跟文件名（{}.json）不一致", id, info.id);
  return info;
}

std::vector<PluginInfo> scan_plugin_folder(const fs::path& folder, const PluginState& state) {
  std::vector<PluginInfo> out;
  for (const auto& name : list_names(folder)) {
    if (!is_plugin_manifest_name(name) || !is_file(folder / name)) continue;
    const std::string id = name.substr(0, name.size() - kJsonExt.size());
    auto it = state.find(id);
    // An id missing from the state counts as enabled; only a stored false switches it off.
    if (auto info = check_plugin_manifest(folder, name, it == state.end() || it->second)) out.push_back(std::move(*info));
  }
  // readdir gives names in no fixed order, so the list is sorted to stay the same between calls.
  std::stable_sort(out.begin(), out.end(), [](const PluginInfo& a, const PluginInfo& b) { return a.id < b.id; });
  return out;
}

// Failures end silently and leave the source where it was, so a later run can try again.
void pick_backup_name(const fs::path& source, const fs::path& target, const fs::path& legacy_folder) {
  std::error_code ec;
  // rename would silently replace an existing target, so it is used here only when the name is
  // free.
  if (!exists_no_follow(target)) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return;
    if (::rename(source.c_str(), target.c_str()) != 0) return;
    try_remove_folder(legacy_folder);
    return;
  }
  auto a = read_file_bytes(source);
  auto b = read_file_bytes(target);
  // The source is deleted only when both files could be read and match byte for byte. If either is
  // unreadable, the source is kept under a backup name.
  if (a && b && *a == *b) {
    if (::unlink(source.c_str()) == 0) try_remove_folder(legacy_folder);
    return;
  }
  const std::string base = target.filename().string() + ".bak";
  // Tries ".bak", then ".bak.1" to ".bak.99". When all hundred names are taken, the source stays
  // in its old place.
  for (int i = 0; i <= 99; ++i) {
    const fs::path candidate = target.parent_path() / (i == 0 ? base : fmt::format("{}.{}", base, i));
    if (exists_no_follow(candidate)) continue;
    ::rename(source.c_str(), candidate.c_str());
    return;
  }
}

void migrate_legacy_plugins(const fs::path& data_dir) {
  const fs::path target_folder = plugin_folder(data_dir);
  const fs::path old_parent = data_dir / "plugin";
  const fs::path old_folder = old_parent / "highlight";
  for (const auto& name : list_names(old_folder)) {
    if (!is_plugin_manifest_name(name) || !is_file(old_folder / name)) continue;
    pick_backup_name(old_folder / name, target_folder / name, old_folder);
  }
  // The inner folder goes first, because the parent can be removed only once it is empty.
  try_remove_folder(old_folder);
  try_remove_folder(old_parent);

  const fs::path plugins = data_dir / "plugins";
  // list_names has collected all names before the loop starts, so moving files and removing
  // folders does not disturb the listing.
  for (const auto& name : list_names(plugins)) {
    // "highlight" is the current plug-in folder and would itself pass as an id, so it must be
    // skipped.
    if (name == "highlight" || !is_valid_plugin_id(name)) continue;
    const fs::path folder = plugins / name;
    struct stat st{};
    // lstat leaves out links to folders; only real directories are taken for the older layout.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const fs::path manifest = folder / "plugin.json";
    if (!is_file(manifest)) continue;
    // In this layout the folder carries the id: plugins/abc/plugin.json becomes
    // plugins/highlight/abc.json.
    pick_backup_name(manifest, target_folder / (name + std::string(kJsonExt)), folder);
  }
}

// The text, the JSON and the id are checked before anything is created on disk, so a rejected file
// leaves no trace.
AppResult<PluginInfo> import_plugin_file(const fs::path& data_dir, const fs::path& path) {
  auto text = read_plugin_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_json_text(without_bom(*text));
  if (!parsed) return std::unexpected(app_error(AppErrorKind::Invalid, fmt::format("这不是合法的 JSON：{}", parsed.error())));
  const std::string id = string_member(parsed->value, "id");
  if (id.empty()) return std::unexpected(app_error(AppErrorKind::Invalid, "清单里没有 id 字段（插件必须有一个唯一 id）"));
  if (!is_valid_plugin_id(id))
    return std::unexpected(
        app_error(AppErrorKind::Invalid, fmt::format("id「{}」不合法：只能用小写字母、数字、横线、下划线", id)));
  const fs::path folder = plugin_folder(data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(app_error(AppErrorKind::Io, fmt::format("创建插件目录失败：{}", app_error_from_io(ec).message)));
  const std::string name = id + std::string(kJsonExt);
  const fs::path target = folder / name;
  // An import does not replace an installed plug-in; the user has to remove the old one first.
  if (exists_no_follow(target))
    return std::unexpected(app_error(AppErrorKind::Invalid, fmt::format("插件「{}」已经装过了（要换版本请先卸载）", id)));
  // Writes the text as it was read, byte order mark included, and not a re-serialised form.
  if (auto w = write_atomic(target, *text); !w)
    return std::unexpected(app_error(AppErrorKind::Io, fmt::format("写入插件清单失败：{}", app_error_from_io(w.error()).message)));
  // An entry left in state.json under this id still applies, so the new plug-in can start switched
  // off.
  const PluginState state = read_plugin_state(folder);
  auto it = state.find(id);
  // Reads the manifest back from disk, so the returned record describes what was stored.
  auto info = check_plugin_manifest(folder, name, it == state.end() || it->second);
  if (!info) return std::unexpected(app_error(AppErrorKind::Internal, "插件写入后读不回来"));
  log_diag("导入语法插件「{}」（{} 字节）→ {}", id, info->size_bytes, utf8_lossy(target.native()));
  return std::move(*info);
}

AppResult<void> remove_plugin_file(const fs::path& data_dir, std::string_view id) {
  if (!is_valid_plugin_id(id)) return std::unexpected(app_error(AppErrorKind::Invalid, "插件 id 不合法"));
  const fs::path folder = plugin_folder(data_dir);
  const fs::path file = folder / (std::string(id) + std::string(kJsonExt));
  if (!is_file(file)) return std::unexpected(app_error(AppErrorKind::NotFound, fmt::format("没有装插件「{}」", id)));
  if (::unlink(file.c_str()) != 0)
    return std::unexpected(app_error(AppErrorKind::Io, fmt::format("删除插件失败：{}", os_error_text(errno))));
  PluginState state = read_plugin_state(folder);
  // The state file is rewritten only when it had an entry for the id. If that write fails, the
  // error is returned although the manifest is already gone.
  if (state.erase(std::string(id)) > 0)
    if (auto w = write_plugin_state(folder, state); !w) return std::unexpected(w.error());
  log_diag("卸载语法插件「{}」", id);
  return {};
}

AppResult<void> set_plugin_state(const fs::path& data_dir, std::string_view id, bool enabled) {
  if (!is_valid_plugin_id(id)) return std::unexpected(app_error(AppErrorKind::Invalid, "插件 id 不合法"));
  const fs::path folder = plugin_folder(data_dir);
  // Requiring the manifest keeps entries for unknown ids out of state.json.
  if (!is_file(folder / (std::string(id) + std::string(kJsonExt))))
    return std::unexpected(app_error(AppErrorKind::NotFound, fmt::format("没有装插件「{}」", id)));
  PluginState state = read_plugin_state(folder);
  // Enabling stores true instead of erasing the entry; both read the same later.
  state[std::string(id)] = enabled;
  if (auto w = write_plugin_state(folder, state); !w) return std::unexpected(w.error());
  log_diag("语法插件「{}」{}", id, enabled ? "已启用" : "已停用");
  return {};
}

}  // namespace kl
