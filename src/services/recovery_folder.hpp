// The crash-recovery folder of the text workspace: the manifest session.json (the tabs to
// restore) and the recovery copies (*.txt) beside it in <data>/kestrolane-tmp-files.
//
// The manifest is read strictly: the file whole, UTF-8 JSON, blanks only around the object,
// no byte-order mark, no repeated key, `version` an unsigned 32-bit integer, every entry
// complete with a known encoding tag. Anything else counts as no manifest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/app_error.hpp"
#include "base/strict_json_fwd.hpp"
#include "models/text_enums.hpp"

namespace kl {

struct SessionEntry {
  std::string path;
  std::string title;
  TextEncoding encoding = TextEncoding::Utf8;
  bool temp = false;
  std::optional<std::string> recovery_source;  // "recoverySource"; absent and null are none
  bool operator==(const SessionEntry&) const = default;
};

inline constexpr std::string_view kRecoveryFolderName = "kestrolane-tmp-files";
inline constexpr std::string_view kSaveFolderName = "kestrolane-save-files";
inline constexpr std::string_view kRecoveryCopyTitle = "恢复副本 {}";
inline constexpr std::string_view kRecoveryCopySource = "未登记的本地草稿（请核对内容后另存为）";

// <data>/kestrolane-tmp-files and <data>/kestrolane-save-files; nothing is created.
std::filesystem::path recovery_folder(const std::filesystem::path& data_dir);
std::filesystem::path save_folder(const std::filesystem::path& data_dir);

// A path as text for the pages: bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& p);

// {path, title, encoding, temp[, recoverySource]} in this key order.
nlohmann::ordered_json session_entry_json(const SessionEntry& e);
nlohmann::ordered_json session_entries_json(const std::vector<SessionEntry>& entries);

// The manifest file's text for `entries`: {"version": 1, "entries": [...]}, two blanks of
// indentation per level, no line feed after the final brace.
std::string session_manifest_text(const std::vector<SessionEntry>& entries);

// The entries of a manifest text, or none when the text is not a valid manifest.
std::optional<std::vector<SessionEntry>> parse_session_manifest(std::string_view text);

// The entries of <data>/kestrolane-tmp-files/session.json, or none when it cannot be read or
// is not valid.
std::optional<std::vector<SessionEntry>> read_session_manifest(const std::filesystem::path& data_dir);

// Whether a folder entry's name makes it a recovery copy (for a regular file): its extension,
// the text after the last dot, is exactly "txt", and the name does not start with its only dot.
bool is_recovery_copy_name(std::string_view name);

struct RecoveryScan {
  std::vector<SessionEntry> entries;  // the manifest's, then one per copy it does not name
  bool manifest_present = false;      // session.json was read and valid
};

// The manifest (read once) followed by an added entry for every recovery copy whose full path
// no entry names byte for byte, the copies in byte order of their names. Never fails: a
// missing or unlistable folder gives the manifest's entries alone; unreadable entries are
// skipped. No copy is opened.
RecoveryScan scan_recovery_folder(const std::filesystem::path& data_dir);

// Creates the recovery folder (with its parents) and replaces session.json with `entries`
// through the atomic writer. Failure: "写会话清单失败：{}" with the system's text.
AppResult<void> write_session_manifest(const std::filesystem::path& data_dir,
                                       const std::vector<SessionEntry>& entries);

}  // namespace kl

namespace kl::sj {
// The reading rules of an entry: unknown keys skipped; path, title, encoding (one of the six
// tags) and temp required with their JSON types; recoverySource a string, null or absent.
template <>
struct Conv<SessionEntry> {
  static std::expected<SessionEntry, std::string> from(const nlohmann::json& v);
};
}  // namespace kl::sj
