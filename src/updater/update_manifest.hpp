// The update manifest as the update endpoint serves it and the pages receive it, the package
// forms it names, and the comparison of versions with the running one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/app_version.hpp"
#include "base/strict_json_fwd.hpp"

namespace kl {

// The running program's version; the check compares against it.
inline std::string_view current_version() {
  return app_version();
}

inline constexpr std::uint64_t kMaxPackageSize = 209'715'200;     // 200 MiB
inline constexpr std::uint64_t kMaxExePackageSize = 104'857'600;  // 100 MiB

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string notes;
  std::string pubDate;
  std::string pageUrl;
  std::string platform;
  std::optional<std::string> package;

  bool operator==(const UpdateManifest&) const = default;
};

enum class PackageKind : std::uint8_t { Zip, Exe, Tree };

// "package" trimmed and ASCII-lower-cased; "zip" when empty or absent.
std::string normalized_package_text(const UpdateManifest& m);

// Zip / Exe / Tree, or "更新清单的包形态不支持：{}（本版本只认 zip / exe / tree）".
std::expected<PackageKind, std::string> parse_package_kind(const UpdateManifest& m);

enum class VersionOrder : std::uint8_t { Newer, Same, Older, Unparseable };

// Numeric per part against current_version(), a missing part counting as 0.
VersionOrder compare_to_current_version(std::string_view version);

// The manifest object the pages get, keys in the record's order, "package" left out when none.
nlohmann::ordered_json manifest_to_json(const UpdateManifest& m);

// Reads the manifest from JSON text with the strict rules: duplicate keys, wrong types, a
// missing required key or a null where a text is wanted fail with the reader's message.
std::expected<UpdateManifest, std::string> read_update_manifest(const nlohmann::json& value);

// Letters, digits, "-", "." and "_" stay; every other character becomes one "_"; "" gives
// "unknown".
std::string sanitize_version_for_file(std::string_view text);

}  // namespace kl

namespace kl::sj {
template <>
struct Conv<UpdateManifest> {
  static std::expected<UpdateManifest, std::string> from(const nlohmann::json& v);
};
}  // namespace kl::sj
