/*
 * Turns the list of text tabs into the manifest's JSON and back, and gathers what can be restored
 * after a crash. Writing goes from the entries through the ordered JSON builders to one text,
 * which the atomic writer puts in place; reading takes the reverse path and yields either the
 * whole list or nothing. The scan starts from that list and appends entries for copies on disk
 * that it does not mention. No state is kept between calls: each works from the folder, text or
 * entries it is given.
 */
#include "services/recovery_folder.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_helpers.hpp"
#include "base/json_text.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "models/file_read.hpp"

namespace kl {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

fs::path recovery_folder(const fs::path& data_dir) { return data_dir / kRecoveryFolderName; }
fs::path save_folder(const fs::path& data_dir) { return data_dir / kSaveFolderName; }

std::string path_display_text(const fs::path& p) { return utf8_lossy(p.native()); }

OJson session_entry_json(const SessionEntry& e) {
  OJson j = OJson::object();
  j["path"] = utf8_lossy(e.path);
  j["title"] = utf8_lossy(e.title);
  j["encoding"] = std::string(to_string(e.encoding));
  j["temp"] = e.temp;
  // With no source the key is left out instead of being written as null; the reader takes both as
  // none.
  if (e.recovery_source) j["recoverySource"] = utf8_lossy(*e.recovery_source);
  return j;
}

OJson session_entries_json(const std::vector<SessionEntry>& entries) {
  OJson arr = OJson::array();
  for (const auto& e : entries) arr.push_back(session_entry_json(e));
  return arr;
}

std::string session_manifest_text(const std::vector<SessionEntry>& entries) {
  OJson doc = OJson::object();
  // ordered_json keeps insertion order, so version stands before entries in the file.
  doc["version"] = 1;
  doc["entries"] = session_entries_json(entries);
  return dump_json_pretty(doc, 2);
}

std::optional<std::vector<SessionEntry>> parse_session_manifest(std::string_view text) {
  // Nothing may stand before the object but blanks: not even a byte-order mark, which the
  // JSON reader would skip. parse_json_text refuses anything but blanks after it and lists
  // repeated keys.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = parse_json_text(text);
  // With a repeated key it would be unclear which value counts, so a single one makes the whole
  // text invalid.
  if (!parsed || !parsed->duplicates.empty()) return std::nullopt;
  const nlohmann::json& v = parsed->value;
  if (!v.is_object()) return std::nullopt;
  auto version = v.find("version");
  auto entries = v.find("entries");
  if (version == v.end() || entries == v.end()) return std::nullopt;
  // Only the type is tested and the number is not used: 2 passes as well as 1.
  if (!sj::get_as<std::uint32_t>(*version)) return std::nullopt;
  auto list = sj::get_as<std::vector<SessionEntry>>(*entries);
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::optional<std::vector<SessionEntry>> read_session_manifest(const fs::path& data_dir) {
  auto bytes = read_file_bytes(session_manifest_path(data_dir));
  if (!bytes) return std::nullopt;
  return parse_session_manifest(*bytes);
}

bool is_recovery_copy_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot there is no extension, and ".txt" has nothing before it. "a.b.txt" passes, while
  // "a.TXT" and "a.txt.bak" fail the comparison below.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "txt";
}

RecoveryScan scan_recovery_folder(const fs::path& data_dir) {
  RecoveryScan out;
  if (auto manifest = read_session_manifest(data_dir)) {
    out.entries = std::move(*manifest);
    out.manifest_present = true;
  }
  const fs::path folder = recovery_folder(data_dir);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_recovery_copy_name(name)) continue;
    struct stat st{};
    // Links are followed: a link to a file counts as a copy.
    if (::stat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The name is copied because readdir may reuse its entry on the next call.
    names.emplace_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the added entries in the same order from scan to
  // scan.
  std::sort(names.begin(), names.end());

  std::unordered_set<std::string> named;
  for (const auto& e : out.entries) named.insert(e.path);
  for (const auto& name : names) {
    // Converted the same way as the paths written to the manifest, so a name with bytes that are
    // not UTF-8 can still match its entry.
    std::string path = path_display_text(folder / name);
    // insert tests and records in one step: false means an entry already stands for this path.
    if (!named.insert(path).second) continue;
    SessionEntry added;
    added.path = std::move(path);
    // Only the last extension is cut, so "notes.old.txt" is titled with "notes.old".
    added.title = fmt::format(fmt::runtime(kRecoveryCopyTitle), utf8_lossy(name.substr(0, name.rfind('.'))));
    added.encoding = TextEncoding::Utf8;
    added.temp = true;
    added.recovery_source = std::string(kRecoveryCopySource);
    out.entries.push_back(std::move(added));
  }
  return out;
}

AppResult<void> write_session_manifest(const fs::path& data_dir, const std::vector<SessionEntry>& entries) {
  constexpr std::string_view kContext = "写会话清单失败：";
  std::error_code ec;
  // The error_code overload reports failure as a value, which is passed on as the result instead
  // of an exception.
  fs::create_directories(recovery_folder(data_dir), ec);
  if (ec) return std::unexpected(io_error_with_context(kContext, ec));
  // create_directories accepts a link to a folder and refuses a file; say so before writing.
  if (!fs::is_directory(recovery_folder(data_dir), ec))
    return std::unexpected(io_error_with_context(kContext, std::make_error_code(std::errc::not_a_directory)));
  if (auto w = write_atomic(session_manifest_path(data_dir), session_manifest_text(entries)); !w)
    return std::unexpected(io_error_with_context(kContext, w.error()));
  return {};
}

}  // namespace kl

namespace kl::sj {

// The field readers are chained without checks in between; finish alone hands back either the
// entry or the error text.
std::expected<SessionEntry, std::string> Conv<SessionEntry>::from(const nlohmann::json& v) {
  SessionEntry e;
  RecordReader rd(v, "SessionEntry", 5);
  rd.required("path", e.path).required("title", e.title).required("encoding", e.encoding).required("temp", e.temp);
  rd.optional("recoverySource", e.recovery_source);
  return rd.finish(std::move(e));
}

}  // namespace kl::sj
