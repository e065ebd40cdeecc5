/*
 * Reads the update manifest and answers the questions asked about it: which package form it names,
 * whether its version is newer, and which folder name its version gives. Reading keeps the texts
 * as they came; trimming and lower-casing happen in the functions that interpret a field. Nothing
 * here holds state, so the functions can be called in any order on a filled manifest.
 */
#include "updater/update_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "services/http.hpp"

namespace kl {

namespace {

std::string manifest_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// An unknown form is returned as normalized text, not refused; parse_package_kind does the
// refusing. Example: " EXE " gives "exe", and blanks alone give "zip".
std::string normalized_package_text(const UpdateManifest& m) {
  std::string t = m.package ? manifest_ascii_lower(trim_utf8_white_space(*m.package)) : std::string();
  return t.empty() ? std::string("zip") : t;
}

std::expected<PackageKind, std::string> parse_package_kind(const UpdateManifest& m) {
  std::string t = m.package ? manifest_ascii_lower(trim_utf8_white_space(*m.package)) : std::string();
  if (t.empty() || t == "zip") return PackageKind::Zip;
  if (t == "exe") return PackageKind::Exe;
  if (t == "tree") return PackageKind::Tree;
  return std::unexpected(
      fmt::format("更新清单的包形态不支持：{}（本版本只认 zip / exe / tree）", t));
}

VersionOrder compare_to_current_version(std::string_view version) {
  auto v = parse_version(version);
  if (!v) return VersionOrder::Unparseable;
  auto cur = parse_version(current_version());
  // The longer list sets the number of rounds. Example: parts 1, 10 against a running 1, 4, 0
  // differ at 10 > 4 and are Newer, while 1, 4 against 1, 4, 0 are Same.
  std::size_t n = std::max(v->size(), cur->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t a = i < v->size() ? (*v)[i] : 0;
    std::uint64_t b = i < cur->size() ? (*cur)[i] : 0;
    if (a != b) return a > b ? VersionOrder::Newer : VersionOrder::Older;
  }
  return VersionOrder::Same;
}

nlohmann::ordered_json manifest_to_json(const UpdateManifest& m) {
  nlohmann::ordered_json j;
  j["schema"] = m.schema;
  j["version"] = m.version;
  j["url"] = m.url;
  j["sha256"] = m.sha256;
  j["size"] = m.size;
  j["notes"] = m.notes;
  j["pubDate"] = m.pubDate;
  j["pageUrl"] = m.pageUrl;
  j["platform"] = m.platform;
  // An absent form is left out, not written as null.
  if (m.package) j["package"] = *m.package;
  return j;
}

std::expected<UpdateManifest, std::string> read_update_manifest(const nlohmann::json& value) {
  return sj::Conv<UpdateManifest>::from(value);
}

std::string sanitize_version_for_file(std::string_view text) {
  if (text.empty()) return "unknown";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    std::size_t len = utf8_sequence(text, i);
    // Without this step `i` would stand still on an ill-formed byte. Example for whole characters:
    // "1.2版/x" becomes "1.2__x", as the three bytes of 版 give one "_".
    if (len == 0) len = 1;  // one ill-formed byte counts as one character
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    out.push_back(keep ? c : '_');
    i += len;
  }
  return out;
}

}  // namespace kl

namespace kl::sj {

std::expected<UpdateManifest, std::string> Conv<UpdateManifest>::from(const nlohmann::json& v) {
  UpdateManifest m;
  RecordReader rd(v, "UpdateManifest", 10);
  // Only version, url and sha256 must be present; the defaulted fields keep their initial values,
  // such as size 0. A failure in the chain surfaces in finish.
  rd.defaulted("schema", m.schema)
      .required("version", m.version)
      .required("url", m.url)
      .required("sha256", m.sha256)
      .defaulted("size", m.size)
      .defaulted("notes", m.notes)
      .defaulted("pubDate", m.pubDate)
      .defaulted("pageUrl", m.pageUrl)
      .defaulted("platform", m.platform)
      .optional("package", m.package);
  return rd.finish(std::move(m));
}

}  // namespace kl::sj
