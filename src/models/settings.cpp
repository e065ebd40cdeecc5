/*
 * Turns the user's preferences into JSON and back, and reads and writes config.json. Each record
 * type has one visitor that names its fields, and decoding, writing and the repeated-key check run
 * through it. Text enters by from_text, which parses, refuses repeated fields and then joins the
 * path that ready-made JSON values take directly. Decoding starts from the defaults, so absent
 * fields keep them, and it checks shape and type but leaves ranges to normalize_settings.
 * load_config_file_ex fixes the order at start-up: read, decode, settle the mode, normalise last.
 */
#include "models/settings.hpp"

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "base/json_text.hpp"
#include "base/file_helpers.hpp"
#include "models/file_read.hpp"

namespace kl {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// One list of the fields drives decoding and writing; S is AppSettings or its const form.
template <typename S, typename V>
void visit_settings(S& s, V&& v) {
  // The place of a call is the field's index in the array form and its place in the written file.
  // Moving or inserting one changes what an array means, and kAppSettingsFieldCount and the
  // positions in settings_record_objects have to follow.
  v("theme", s.theme);
  v("fontFamily", s.fontFamily);
  v("fontSize", s.fontSize);
  v("lineHeight", s.lineHeight);
  v("wordWrap", s.wordWrap);
  v("showLineNumbers", s.showLineNumbers);
  v("syntaxHighlight", s.syntaxHighlight);
  v("alwaysOnTop", s.alwaysOnTop);
  v("recentFiles", s.recentFiles);
  v("restoreLastFiles", s.restoreLastFiles);
  v("window", s.window);
  v("searchTerm", s.searchTerm);
  v("searchCaseSensitive", s.searchCaseSensitive);
  v("searchWholeWord", s.searchWholeWord);
  v("searchRegexp", s.searchRegexp);
  v("searchPanelWidth", s.searchPanelWidth);
  v("opsPanelWidth", s.opsPanelWidth);
  v("navPanelWidth", s.navPanelWidth);
  v("dirTreeRatio", s.dirTreeRatio);
  v("searchReplaceVisible", s.searchReplaceVisible);
  v("searchResultsCollapsed", s.searchResultsCollapsed);
  v("searchHistory", s.searchHistory);
  v("previewModes", s.previewModes);
  v("tabColors", s.tabColors);
  v("previewRatio", s.previewRatio);
  v("allowRemoteImages", s.allowRemoteImages);
  v("guideShown", s.guideShown);
  v("showLineBreak", s.showLineBreak);
  v("showTab", s.showTab);
  v("deleteEmptyLinesBlank", s.deleteEmptyLinesBlank);
  v("deleteEmptyLinesSpaces", s.deleteEmptyLinesSpaces);
  v("deleteEmptyLinesTabs", s.deleteEmptyLinesTabs);
  v("deleteEmptyLinesMixed", s.deleteEmptyLinesMixed);
  v("showQuickToolbar", s.showQuickToolbar);
  v("colorScheme", s.colorScheme);
  v("mode", s.mode);
  v("configVersion", s.configVersion);
  v("advanced", s.advanced);
  v("hiddenToolbarIcons", s.hiddenToolbarIcons);
  v("printFileName", s.printFileName);
  v("spellCheck", s.spellCheck);
  v("zoom", s.zoom);
  v("largeFileMode", s.largeFileMode);
  v("largeFileAutoOpen", s.largeFileAutoOpen);
  v("largeFileMaxBytes", s.largeFileMaxBytes);
  v("largeFileMaxLines", s.largeFileMaxLines);
  v("batchIgnoredDirs", s.batchIgnoredDirs);
  v("batchOptions", s.batchOptions);
  v("newFileEncoding", s.newFileEncoding);
  v("newFileLineEnding", s.newFileLineEnding);
  v("languageOverrides", s.languageOverrides);
  v("searchCrossFile", s.searchCrossFile);
  v("searchHitsLimit", s.searchHitsLimit);
  v("recentFilesLimit", s.recentFilesLimit);
  v("searchHistoryLimit", s.searchHistoryLimit);
  v("ttsRate", s.ttsRate);
  v("autoUpdate", s.autoUpdate);
  v("bossKeyEnabled", s.bossKeyEnabled);
  v("bossKeyKey", s.bossKeyKey);
  v("bossKeyTimes", s.bossKeyTimes);
  v("snapBarEnabled", s.snapBarEnabled);
  v("snapBarEdge", s.snapBarEdge);
  v("snapBarX", s.snapBarX);
  v("snapBarY", s.snapBarY);
}

// The five calls match the 5 that decode_into gives decode_record as the longest array accepted; a
// new field has to raise that number too. visit_batch and its 7 are tied in the same way.
template <typename S, typename V>
void visit_window(S& w, V&& v) {
  v("x", w.x);
  v("y", w.y);
  v("width", w.width);
  v("height", w.height);
  v("maximized", w.maximized);
}

template <typename S, typename V>
void visit_batch(S& b, V&& v) {
  v("targetEncoding", b.targetEncoding);
  v("backup", b.backup);
  v("regex", b.regex);
  v("caseSensitive", b.caseSensitive);
  v("wholeWord", b.wholeWord);
  v("maxFiles", b.maxFiles);
  v("maxHits", b.maxHits);
}

using Err = std::string;

// Declared ahead because decode_record calls decode_into on fields of these types, and that call
// sees only the overloads declared before the template. Without these lines a nested record would
// fall to the generic overload below.
std::expected<void, Err> decode_into(const Json& v, WindowState& out);
std::expected<void, Err> decode_into(const Json& v, BatchOptions& out);

// The value is assigned only after it converted, so a failure leaves `out` as it was.
template <typename T>
std::expected<void, Err> decode_into(const Json& v, T& out) {
  auto r = sj::get_as<T>(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// Null means unset here, which differs from an absent key: decode_record never calls this for an
// absent key, so the field then keeps its earlier value.
template <typename T>
std::expected<void, Err> decode_into(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = decode_into(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

std::expected<void, Err> decode_into(const Json& v, StringMap& out) {
  if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "a map"));
  // Filled aside and moved in at the end, so {"a":"b","c":1} fails on the number without leaving
  // "a" behind in `out`.
  StringMap m;
  for (const auto& [key, item] : v.items()) {
    if (!item.is_string()) return std::unexpected(sj::invalid_type(item, "a string"));
    m[key] = item.get<std::string>();
  }
  out = std::move(m);
  return {};
}

// A record in object form (by key, foreign keys skipped) or array form (by position).
template <typename R, typename Visit>
std::expected<void, Err> decode_record(const Json& v, R& out, std::size_t field_count,
                                       std::string_view struct_name, Visit visit) {
  // The loop runs over the record's fields and looks each one up, so unknown keys are never
  // visited. A field that is not found stays as the caller prepared it, which is why callers pass
  // a record filled with defaults.
  if (v.is_object()) {
    std::expected<void, Err> result;
    visit(out, [&](std::string_view key, auto& field) {
      // The visitor cannot be stopped halfway, so after the first failure the remaining calls do
      // nothing and the first error is the one returned.
      if (!result) return;
      auto it = v.find(key);
      if (it == v.end()) return;
      if (auto r = decode_into(*it, field); !r) result = std::unexpected(r.error());
    });
    return result;
  }
  if (v.is_array()) {
    // A shorter array is fine: for WindowState, [10, 20, 800] sets x, y and width, while height
    // stays 720 and maximized false. Six elements are refused.
    if (v.size() > field_count)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    std::expected<void, Err> result;
    std::size_t index = 0;
    visit(out, [&](std::string_view, auto& field) {
      if (!result || index >= v.size()) return;
      if (auto r = decode_into(v[index], field); !r) result = std::unexpected(r.error());
      ++index;
    });
    return result;
  }
  return std::unexpected(sj::invalid_type(v, fmt::format("struct {}", struct_name)));
}

std::expected<void, Err> decode_into(const Json& v, WindowState& out) {
  // Decoding into a fresh record means that missing keys get the defaults and not what `out` held
  // before: {"width":900} gives height 720 and no x or y.
  WindowState w;
  // The lambda is needed because visit_window is a template and cannot be passed as an argument by
  // its bare name.
  if (auto r = decode_record(v, w, 5, "WindowState", [](auto& rec, auto&& f) { visit_window(rec, f); }); !r)
    return r;
  out = std::move(w);
  return {};
}

std::expected<void, Err> decode_into(const Json& v, BatchOptions& out) {
  BatchOptions b = default_batch_options();
  if (auto r = decode_record(v, b, 7, "BatchOptions", [](auto& rec, auto&& f) { visit_batch(rec, f); }); !r)
    return r;
  out = std::move(b);
  return {};
}

// The defaults carry configVersion 2, so without the reset to 0 a record lacking the key would
// look current and normalize_settings would skip its migration of `mode`.
std::expected<AppSettings, Err> decode_settings(const Json& v) {
  AppSettings s = default_settings();
  s.configVersion = 0;  // a record without the key predates the versioned layout
  auto r = decode_record(v, s, kAppSettingsFieldCount, "AppSettings",
                         [](auto& rec, auto&& f) { visit_settings(rec, f); });
  if (!r) return std::unexpected(r.error());
  return s;
}

// Writing: every field, declaration order.
OJson to_ojson(const std::string& s) { return s; }
// A string literal would pick this overload, since a pointer converts to bool before it converts
// to std::string; pass a std::string for text.
OJson to_ojson(bool b) { return b; }
OJson to_ojson(std::uint32_t u) { return u; }
OJson to_ojson(std::uint64_t u) { return u; }
OJson to_ojson(std::int32_t i) { return i; }
OJson to_ojson(double d) { return d; }
OJson to_ojson(const std::vector<std::string>& l) {
  OJson a = OJson::array();
  for (const auto& s : l) a.push_back(s);
  return a;
}
OJson to_ojson(const StringMap& m) {
  OJson o = OJson::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
// Declared ahead for the same reason as the decode_into pair: record_to_ojson must already see
// them when it is defined.
OJson to_ojson(const WindowState& w);
OJson to_ojson(const BatchOptions& b);
template <typename T>
OJson to_ojson(const std::optional<T>& o) {
  // An unset field is written as null and its key stays in the file; decoding turns null back into
  // unset.
  return o ? to_ojson(*o) : OJson(nullptr);
}

template <typename R, typename Visit>
OJson record_to_ojson(const R& rec, Visit visit) {
  // The ordered JSON type keeps insertion order, so the keys come out in the visitor's order;
  // plain Json would sort them by name.
  OJson o = OJson::object();
  visit(rec, [&](std::string_view key, const auto& field) { o[std::string(key)] = to_ojson(field); });
  return o;
}

OJson to_ojson(const WindowState& w) {
  return record_to_ojson(w, [](const auto& r, auto&& f) { visit_window(r, f); });
}
OJson to_ojson(const BatchOptions& b) {
  return record_to_ojson(b, [](const auto& r, auto&& f) { visit_batch(r, f); });
}
OJson settings_to_ojson(const AppSettings& s) {
  return record_to_ojson(s, [](const auto& r, auto&& f) { visit_settings(r, f); });
}

// The text path: the record's own objects refuse repeated keys; the free-form maps inside
// keep the later value. `records` picks the record objects out of the parsed value.
// The field keys of a record, for telling its own keys from foreign ones.
template <typename R, typename Visit>
std::vector<std::string_view> record_keys(Visit visit) {
  // This record only gives the visitor something to refer to. The collected views point at the
  // string literals in the visitor, so they stay valid after it is gone.
  R rec{};
  std::vector<std::string_view> keys;
  visit(rec, [&](std::string_view key, auto&) { keys.push_back(key); });
  return keys;
}

// Built on the first call and kept until the program ends, so RecordObject can hold a plain
// pointer to the list.
const std::vector<std::string_view>& settings_keys() {
  static const auto keys = record_keys<AppSettings>([](auto& r, auto&& f) { visit_settings(r, f); });
  return keys;
}
const std::vector<std::string_view>& window_keys() {
  static const auto keys = record_keys<WindowState>([](auto& r, auto&& f) { visit_window(r, f); });
  return keys;
}
const std::vector<std::string_view>& batch_keys() {
  static const auto keys = record_keys<BatchOptions>([](auto& r, auto&& f) { visit_batch(r, f); });
  return keys;
}

// One object of the record in the parsed text, with the keys that are its own fields.
struct RecordObject {
  // Points into the parsed document and owns nothing, so it must not outlive that document.
  const Json* node;
  const std::vector<std::string_view>* keys;
};

template <typename T, typename Records, typename Decode>
std::expected<T, Err> from_text(std::string_view text, Records records, Decode decode) {
  // A second byte-order mark is not skipped: only the one the loader removed is known.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  for (const RecordObject& rec : records(parsed->value)) {
    // An array has no keys to repeat, and a value of the wrong type is left for the decoder to
    // report.
    if (!rec.node || !rec.node->is_object()) continue;
    // Repeated keys are looked up by the address of the object inside the parsed value, so the
    // check must run on that value itself; a copy would have other addresses and match nothing.
    auto it = parsed->duplicates.find(&rec.node->get_ref<const Json::object_t&>());
    if (it == parsed->duplicates.end()) continue;
    // A foreign key is skipped with its value, however often it occurs; only a field of
    // the record given twice is refused.
    for (const auto& key : it->second)
      if (std::find(rec.keys->begin(), rec.keys->end(), key) != rec.keys->end())
        return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  return decode(parsed->value);
}

// Lists the settings object and the two records nested in it. Free-form maps such as tabColors are
// left out, so a repeated key inside them is not refused.
std::vector<RecordObject> settings_record_objects(const Json& v) {
  std::vector<RecordObject> out{{&v, &settings_keys()}};
  auto nested = [&](std::string_view key, std::size_t position, const std::vector<std::string_view>& keys) {
    if (v.is_object()) {
      if (auto it = v.find(key); it != v.end()) out.push_back({&*it, &keys});
    } else if (v.is_array() && v.size() > position) {
      out.push_back({&v[position], &keys});
    }
  };
  // The numbers are zero-based places in visit_settings, used only for the array form: `window` is
  // the eleventh call and `batchOptions` the forty-eighth.
  nested("window", 10, window_keys());
  nested("batchOptions", 47, batch_keys());
  return out;
}

std::vector<RecordObject> window_object(const Json& v) { return {{&v, &window_keys()}}; }
std::vector<RecordObject> batch_object(const Json& v) { return {{&v, &batch_keys()}}; }

}  // namespace

AppSettings default_settings() { return AppSettings{}; }
BatchOptions default_batch_options() { return BatchOptions{}; }
// The same five names are the initialiser of AppSettings::batchIgnoredDirs; change both together,
// or a fresh record and an emptied list end up with different defaults.
std::vector<std::string> default_ignored_dirs() {
  return {".git", "node_modules", "target", ".svn", "dist"};
}
std::string_view default_color_scheme() { return "default"; }
std::string_view default_mode() { return "daily"; }

// The result is decoded but not normalised, so a zoom of 9999 passes here and is clamped only by
// normalize_settings, which SettingsStore::save runs first.
std::expected<AppSettings, std::string> decode_settings_arg(const Json& value) {
  return decode_settings(value);
}

std::expected<WindowState, std::string> window_state_from_value(const Json& value) {
  WindowState w;
  if (auto r = decode_into(value, w); !r) return std::unexpected(r.error());
  return w;
}

std::expected<BatchOptions, std::string> batch_options_from_value(const Json& value) {
  BatchOptions b;
  if (auto r = decode_into(value, b); !r) return std::unexpected(r.error());
  return b;
}

std::expected<AppSettings, std::string> settings_from_json(std::string_view text) {
  // The record's own objects refuse repeated keys; the maps inside keep the last value.
  return from_text<AppSettings>(text, settings_record_objects,
                                [](const Json& v) -> std::expected<AppSettings, Err> {
                                  if (!v.is_object() && !v.is_array())
                                    return std::unexpected(sj::invalid_type(v, "struct AppSettings"));
                                  return decode_settings(v);
                                });
}

std::expected<WindowState, std::string> window_state_from_json(std::string_view text) {
  return from_text<WindowState>(text, window_object, [](const Json& v) { return window_state_from_value(v); });
}

std::expected<BatchOptions, std::string> batch_options_from_json(std::string_view text) {
  return from_text<BatchOptions>(text, batch_object, [](const Json& v) { return batch_options_from_value(v); });
}

std::string settings_to_compact_json(const AppSettings& s) {
  return dump_json(settings_to_ojson(s));
}

std::string settings_to_file_text(const AppSettings& s) {
  return dump_json_pretty(settings_to_ojson(s), 2);
}

std::string window_state_to_compact_json(const WindowState& w) {
  return dump_json(to_ojson(w));
}

AppResult<void> write_config_file(const std::filesystem::path& path, const AppSettings& s) {
  std::string text;
  // The whole text is built before the path is touched, so an exception here becomes an Internal
  // error and the existing file stays as it was.
  try {
    text = settings_to_file_text(s);
  } catch (const std::exception& e) {
    return std::unexpected(app_error(AppErrorKind::Internal, fmt::format("设置序列化失败：{}", e.what())));
  }
  if (auto w = write_atomic(path, text); !w)
    return std::unexpected(app_error(AppErrorKind::Io,
                                     fmt::format("写入配置文件失败：{}", app_error_from_io(w.error()).message)));
  return {};
}

LoadedConfig load_config_file_ex(const std::filesystem::path& data_dir) {
  LoadedConfig out;
  auto read = read_file_bytes(data_dir / "config.json");
  const bool read_ok = read.has_value();
  std::string bytes = read ? std::move(*read) : std::string();
  if (!read_ok) {
    // Missing is the first start; anything else (no permission, an I/O error) means a file
    // of the user's that this run cannot see.
    if (read.error() != ENOENT) out.read_error = read.error();
    normalize_settings(out.settings);
    return out;
  }
  // A view into `bytes`, which has to live until the second parse below is done.
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto decoded = settings_from_json(text);
  if (decoded) {
    out.settings = std::move(*decoded);
  } else {
    // One bad field costs the whole record: {"zoom":"big"} yields all defaults. The flag makes
    // SettingsStore copy the file aside before its first write.
    out.settings = default_settings();
    out.undecodable = true;
  }
  // Files written before the toolbar modes existed carry only `advanced`.
  bool has_mode = false;
  // The text is parsed again because the decoded record cannot tell an absent `mode` from a given
  // "daily". Text that does not parse counts as having no mode.
  try {
    Json generic = Json::parse(text);
    has_mode = generic.is_object() && generic.contains("mode");
  } catch (const std::exception&) {
  }
  // For {"advanced":true} this gives mode "advanced". Without it the mode would stay "daily", and
  // normalize_settings, which derives `advanced` from `mode`, would switch the flag off.
  if (!has_mode) out.settings.mode = out.settings.advanced ? "advanced" : std::string(default_mode());
  normalize_settings(out.settings);
  return out;
}

// Drops the undecodable and read_error marks, so a caller that may later write the file needs
// load_config_file_ex.
AppSettings load_config_file(const std::filesystem::path& data_dir) {
  return load_config_file_ex(data_dir).settings;
}

// The returned view points into the constant table and not into `text`, so it may outlive the
// argument. The match is exact: "UTF8" gives nothing.
std::optional<std::string_view> parse_encoding_tag(std::string_view text) {
  for (auto tag : kTextEncodingTags)
    if (tag == text) return tag;
  return std::nullopt;
}

// These numbers repeat the clamps in normalize_settings and the cap of 20 in
// normalize_ignored_dirs; a changed limit has to be changed in both places.
std::string_view config_bounds_json() {
  return R"({"largeFileMaxBytes":[4194304,67108864],"largeFileMaxLines":[100000,2000000],)"
         R"("searchHitsLimit":[100,20000],"recentFilesLimit":[5,100],"searchHistoryLimit":[5,50],)"
         R"("ttsRate":[50,200],"batchMaxFiles":[1,20000],"batchMaxHits":[1,20000],"batchIgnoredDirsMax":20})";
}

}  // namespace kl
