// AppSettings, the one record of user preferences, with its JSON forms: the config.json
// file (text path, strict), the page's value (value path) and the written layout.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/app_error.hpp"

namespace kl {

using StringMap = std::map<std::string, std::string>;

struct WindowState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  double width = 1100.0;
  double height = 720.0;
  bool maximized = false;

  bool operator==(const WindowState&) const = default;
};

struct BatchOptions {
  std::string targetEncoding = "utf8";
  bool backup = true;
  bool regex = false;
  bool caseSensitive = false;
  bool wholeWord = false;
  std::uint32_t maxFiles = 2000;
  std::uint32_t maxHits = 2000;

  bool operator==(const BatchOptions&) const = default;
};

inline constexpr std::string_view kDefaultFontFamily =
    "Consolas, 'Microsoft YaHei UI', 'PingFang SC', monospace";

// Fields in declaration order, which is also the key order of every written form.
struct AppSettings {
  std::string theme = "light";
  std::string fontFamily{kDefaultFontFamily};
  std::uint32_t fontSize = 14;
  double lineHeight = 1.5;
  bool wordWrap = true;
  bool showLineNumbers = true;
  bool syntaxHighlight = true;
  bool alwaysOnTop = false;
  std::vector<std::string> recentFiles;
  bool restoreLastFiles = true;
  WindowState window;
  std::string searchTerm;
  bool searchCaseSensitive = false;
  bool searchWholeWord = false;
  bool searchRegexp = false;
  double searchPanelWidth = 320.0;
  double opsPanelWidth = 300.0;
  std::optional<double> navPanelWidth;
  double dirTreeRatio = 0.5;
  bool searchReplaceVisible = false;
  bool searchResultsCollapsed = false;
  std::vector<std::string> searchHistory;
  StringMap previewModes;
  StringMap tabColors;
  double previewRatio = 0.5;
  bool allowRemoteImages = false;
  bool guideShown = false;
  bool showLineBreak = false;
  bool showTab = false;
  bool deleteEmptyLinesBlank = true;
  bool deleteEmptyLinesSpaces = false;
  bool deleteEmptyLinesTabs = false;
  bool deleteEmptyLinesMixed = false;
  bool showQuickToolbar = true;
  std::string colorScheme = "default";
  std::string mode = "daily";
  std::uint32_t configVersion = 2;
  bool advanced = false;
  std::vector<std::string> hiddenToolbarIcons;
  bool printFileName = true;
  bool spellCheck = true;
  std::uint32_t zoom = 100;
  bool largeFileMode = true;
  bool largeFileAutoOpen = false;
  std::uint64_t largeFileMaxBytes = 16777216;
  std::uint64_t largeFileMaxLines = 200000;
  std::vector<std::string> batchIgnoredDirs{".git", "node_modules", "target", ".svn", "dist"};
  BatchOptions batchOptions;
  std::optional<std::string> newFileEncoding;
  std::optional<std::string> newFileLineEnding;
  StringMap languageOverrides;
  bool searchCrossFile = false;
  std::uint32_t searchHitsLimit = 2000;
  std::uint32_t recentFilesLimit = 20;
  std::uint32_t searchHistoryLimit = 10;
  std::uint32_t ttsRate = 100;
  bool autoUpdate = true;
  bool bossKeyEnabled = false;
  std::string bossKeyKey = "Control";
  std::uint32_t bossKeyTimes = 2;
  bool snapBarEnabled = false;
  std::string snapBarEdge = "left";
  std::optional<double> snapBarX;
  std::optional<double> snapBarY;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::size_t kAppSettingsFieldCount = 64;

AppSettings default_settings();
BatchOptions default_batch_options();
std::vector<std::string> default_ignored_dirs();
std::string_view default_color_scheme();
std::string_view default_mode();

// Text path (config.json): strict JSON text, duplicate record keys refused.
std::expected<AppSettings, std::string> settings_from_json(std::string_view text);
std::expected<WindowState, std::string> window_state_from_json(std::string_view text);
std::expected<BatchOptions, std::string> batch_options_from_json(std::string_view text);

// Value path (a page's argument): an object by key, an array by position.
std::expected<AppSettings, std::string> decode_settings_arg(const nlohmann::json& value);
std::expected<WindowState, std::string> window_state_from_value(const nlohmann::json& value);
std::expected<BatchOptions, std::string> batch_options_from_value(const nlohmann::json& value);

// Compact form of the settings reply, and the indented form of config.json.
std::string settings_to_compact_json(const AppSettings& s);
std::string settings_to_file_text(const AppSettings& s);
std::string window_state_to_compact_json(const WindowState& w);

// Writes the record through a temporary file moved over `path`.
// Errors: internal "设置序列化失败：{}" or io "写入配置文件失败：{}".
AppResult<void> write_config_file(const std::filesystem::path& path, const AppSettings& s);

// What start-up reads from config.json: normalised settings, and whether a file was
// there that could be read but not decoded (it must be kept before it is overwritten).
struct LoadedConfig {
  AppSettings settings;
  bool undecodable = false;
  // config.json exists but could not be read (the errno of the failure; 0 when it was read or
  // is missing). The settings are the defaults then, and the file must not be written over.
  int read_error = 0;
};
LoadedConfig load_config_file_ex(const std::filesystem::path& data_dir);
AppSettings load_config_file(const std::filesystem::path& data_dir);

// Brings any record into its valid shape; idempotent; never fails.
void normalize_settings(AppSettings& s);

// The batch operations' folder-name list: trimmed, no empty, ".", "..", separators,
// over 64 characters or repeats; at most 20; the defaults when nothing is left.
std::vector<std::string> normalize_ignored_dirs(const std::vector<std::string>& names);

// The TextEncoding tags in their order, and the exact-match parser of a tag.
inline constexpr std::string_view kTextEncodingTags[] = {
    "utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi", "shiftjis", "euckr", "big5", "windows1252"};
std::optional<std::string_view> parse_encoding_tag(std::string_view text);

// The fixed reply of config_bounds.
std::string_view config_bounds_json();

}  // namespace kl
