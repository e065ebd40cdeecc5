// normalize_settings: the rules in their fixed order (the migration reads `mode` after
// its allowed-value rule; the list caps read their limits after the limits' clamps).
#include <algorithm>
#include <array>
#include <cmath>

#include "models/settings.hpp"
#include "models/unicode_text.hpp"

namespace kl {

namespace {

bool one_of(const std::string& v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The comparison is exact and case-sensitive, so "Dark" as a theme is not accepted and becomes the
// fallback.
void allow_or(std::string& v, std::initializer_list<std::string_view> allowed, std::string_view fallback) {
  if (!one_of(v, allowed)) v = std::string(fallback);
}

// Callers name T explicitly because the bounds are int literals, which would otherwise clash with
// the unsigned field type. `lo` must not exceed `hi`, as std::clamp requires.
template <typename T>
void clamp_to(T& v, T lo, T hi) {
  v = std::clamp(v, lo, hi);
}

// NaN compares false with both bounds, so std::clamp would hand it back unchanged. Infinity also
// takes the fallback and not the nearer bound.
void clamp_finite(double& v, double lo, double hi, double fallback) {
  v = std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// An unset value stays unset, and a non-finite one becomes unset because there is no fallback to
// give it.
void clamp_optional(std::optional<double>& v, double lo, double hi) {
  if (!v) return;
  if (std::isfinite(*v)) *v = std::clamp(*v, lo, hi);
  else v.reset();
}

// The limit counts characters and not bytes, so the cut does not fall inside a multi-byte
// character.
void keep_chars(std::string& s, std::size_t n) {
  auto prefix = utf8_prefix_chars(s, n);
  if (prefix.size() != s.size()) s.resize(prefix.size());
}

bool is_hex_colour(std::string_view v) {
  // Four or seven bytes are "#abc" or "#a1b2c3". The length test also makes reading v[0] valid for
  // an empty string.
  if (v.size() != 4 && v.size() != 7) return false;
  if (v[0] != '#') return false;
  return std::all_of(v.begin() + 1, v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Keeps the first `cap` keys in byte order (std::map's order for std::string keys).
void cap_map(StringMap& m, std::size_t cap) {
  if (m.size() <= cap) return;
  auto it = m.begin();
  std::advance(it, cap);
  m.erase(it, m.end());
}

template <typename Pred>
void erase_if_entry(StringMap& m, Pred bad) {
  for (auto it = m.begin(); it != m.end();) {
    // erase returns the next entry, so the iterator advances only when nothing was removed.
    if (bad(it->first, it->second)) it = m.erase(it);
    else ++it;
  }
}

}  // namespace

std::vector<std::string> normalize_ignored_dirs(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& raw : names) {
    // Counts accepted names, so rejected or repeated ones do not use up the 20 places.
    if (out.size() >= 20) break;
    std::string_view name = trim_unicode_ws(raw);
    if (name.empty() || name == "." || name == "..") continue;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) continue;
    if (utf8_char_count(name) > 64) continue;
    // Compared after trimming and by exact bytes: " dist " repeats "dist", but "Dist" is a
    // separate name.
    if (std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.emplace_back(name);
  }
  if (out.empty()) return default_ignored_dirs();
  return out;
}

void normalize_settings(AppSettings& s) {
  // "light" is missing from the list because it is the fallback, so it comes out unchanged either
  // way.
  allow_or(s.theme, {"dark", "system"}, "light");                                    // 1
  allow_or(s.colorScheme, {"default", "paper", "sakura", "graphite", "lavender", "nightBlue", "bean"},
           "default");                                                               // 2
  allow_or(s.mode, {"daily", "advanced", "custom"}, "daily");                        // 3
  // Must run before configVersion is raised, or it would never apply. A record with version 0,
  // mode "advanced" and one hidden icon becomes "custom", and `advanced` then turns false. On a
  // second run the version is 2 and nothing changes.
  if (s.mode == "advanced" && s.configVersion < 2 && !s.hiddenToolbarIcons.empty())  // 4
    s.mode = "custom";
  s.configVersion = 2;
  s.advanced = s.mode == "advanced";
  clamp_to<std::uint32_t>(s.fontSize, 8, 48);                                        // 5
  clamp_to<std::uint32_t>(s.zoom, 25, 400);                                          // 6
  // Out of range means the default and not the nearest bound: 3.2 becomes 1.5. Written as a
  // negated range so that NaN, which fails both comparisons, is caught too; previewRatio uses the
  // same form.
  if (!(s.lineHeight >= 1.0 && s.lineHeight <= 3.0)) s.lineHeight = 1.5;             // 7
  clamp_finite(s.searchPanelWidth, 240, 560, 320);                                   // 8
  clamp_finite(s.opsPanelWidth, 240, 560, 300);                                      // 9
  clamp_optional(s.navPanelWidth, 160, 560);                                         // 10
  clamp_finite(s.dirTreeRatio, 0.15, 0.85, 0.5);                                     // 11
  if (trim_unicode_ws(s.fontFamily).empty()) s.fontFamily = std::string(kDefaultFontFamily);  // 12
  keep_chars(s.searchTerm, 200);                                                     // 13
  for (auto& h : s.searchHistory) keep_chars(h, 200);                                // 14
  erase_if_entry(s.previewModes, [](const std::string&, const std::string& v) {      // 15
    return !one_of(v, {"preview", "split", "off"});
  });
  erase_if_entry(s.tabColors, [](const std::string& k, const std::string& v) {       // 16
    return trim_unicode_ws(k).empty() || !is_hex_colour(trim_unicode_ws(v));
  });
  // Runs after the invalid entries are gone, so they cannot push valid ones out of the 500.
  cap_map(s.tabColors, 500);
  if (!(s.previewRatio >= 0.2 && s.previewRatio <= 0.8)) s.previewRatio = 0.5;       // 17
  clamp_to<std::uint64_t>(s.largeFileMaxBytes, 4194304, 67108864);                  // 18
  clamp_to<std::uint64_t>(s.largeFileMaxLines, 100000, 2000000);                     // 19
  s.batchIgnoredDirs = normalize_ignored_dirs(s.batchIgnoredDirs);                   // 20
  if (!parse_encoding_tag(s.batchOptions.targetEncoding)) s.batchOptions.targetEncoding = "utf8";  // 21
  clamp_to<std::uint32_t>(s.batchOptions.maxFiles, 1, 20000);                        // 22
  clamp_to<std::uint32_t>(s.batchOptions.maxHits, 1, 20000);
  if (s.newFileEncoding && !parse_encoding_tag(*s.newFileEncoding)) s.newFileEncoding.reset();  // 23
  // Both the names and the raw line-ending characters are accepted, and whichever was given is
  // kept as it is.
  if (s.newFileLineEnding && !one_of(*s.newFileLineEnding, {"lf", "crlf", "cr", "\n", "\r\n", "\r"}))  // 24
    s.newFileLineEnding.reset();
  erase_if_entry(s.languageOverrides, [](const std::string& k, const std::string& v) {  // 25
    return utf8_char_count(k) > 16 || utf8_char_count(v) > 32;
  });
  cap_map(s.languageOverrides, 50);
  clamp_to<std::uint32_t>(s.searchHitsLimit, 100, 20000);                            // 26
  clamp_to<std::uint32_t>(s.recentFilesLimit, 5, 100);                               // 27
  // The limit is already clamped here: a limit of 2 becomes 5, and a list of eight then keeps its
  // first five. searchHistory below depends on the same order.
  if (s.recentFiles.size() > s.recentFilesLimit) s.recentFiles.resize(s.recentFilesLimit);
  clamp_to<std::uint32_t>(s.searchHistoryLimit, 5, 50);                              // 28
  clamp_to<std::uint32_t>(s.ttsRate, 50, 200);                                       // 29
  if (s.searchHistory.size() > s.searchHistoryLimit) s.searchHistory.resize(s.searchHistoryLimit);
  allow_or(s.bossKeyKey, {"Control", "Alt", "Shift", "Space"}, "Control");           // 30
  // Only 2 and 3 come out: 0 becomes 2 and 7 becomes 3.
  s.bossKeyTimes = s.bossKeyTimes >= 3 ? 3 : 2;                                      // 31
  allow_or(s.snapBarEdge, {"left", "right", "top"}, "left");                         // 32
  clamp_optional(s.snapBarX, -1000000, 1000000);                                     // 33
  clamp_optional(s.snapBarY, -1000000, 1000000);
}

}  // namespace kl
