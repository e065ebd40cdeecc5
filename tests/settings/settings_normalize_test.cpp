/*
 * Checks the rules that bring a settings record into its permitted ranges. Most of them sit in one
 * table, whose cases each change a default record, normalize it and test the result. The loop then
 * normalizes a second time and expects no further change. The later tests cover the caps on maps,
 * the list of ignored folders and the encoding tags, where the order of the entries or an exact
 * spelling matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "models/settings.hpp"

namespace kl {
namespace {

// The members are std::function and not plain function pointers because one case captures a local
// string. The check sees the record only after normalizing.
struct Case {
  const char* name;
  std::function<void(AppSettings&)> set;
  std::function<bool(const AppSettings&)> check;
};

TEST(NormalizeSettings, RulesFromTheTable) {
  // Each of these characters takes three bytes in UTF-8, 900 in all. The expected 600 bytes are
  // therefore 200 whole characters; a limit counted in bytes could cut one in half.
  std::string chinese300;
  for (int i = 0; i < 300; ++i) chinese300 += "字";
  // Some fields are clamped and others reset. A fontSize of 0 becomes 8 and 100 becomes 48, but a
  // lineHeight of 3.5 goes back to 1.5. Panel widths do both: 100 becomes 160, while infinity
  // gives the default 320. The advanced flag follows the mode, and hidden icons turn the advanced
  // mode into custom only for the older version 1.
  const Case cases[] = {
      {"legacy advanced with icons becomes custom",
       [](AppSettings& s) { s.mode = "advanced"; s.configVersion = 1; s.hiddenToolbarIcons = {"x"}; },
       [](const AppSettings& s) { return s.mode == "custom" && !s.advanced && s.configVersion == 2; }},
      {"legacy advanced without icons stays",
       [](AppSettings& s) { s.mode = "advanced"; s.configVersion = 1; },
       [](const AppSettings& s) { return s.mode == "advanced" && s.advanced && s.configVersion == 2; }},
      {"current advanced with icons stays",
       [](AppSettings& s) { s.mode = "advanced"; s.configVersion = 2; s.hiddenToolbarIcons = {"x"}; },
       [](const AppSettings& s) { return s.mode == "advanced"; }},
      {"unknown mode, version 7", [](AppSettings& s) { s.mode = "x"; s.configVersion = 7; s.advanced = true; },
       [](const AppSettings& s) { return s.mode == "daily" && !s.advanced && s.configVersion == 2; }},
      {"case-sensitive values",
       [](AppSettings& s) { s.theme = "Dark"; s.colorScheme = "nightblue"; s.bossKeyKey = "control"; s.snapBarEdge = "bottom"; },
       [](const AppSettings& s) {
         // A wrong case is not corrected to the nearest value. "Dark" becomes "light", the
         // default, and not "dark".
         return s.theme == "light" && s.colorScheme == "default" && s.bossKeyKey == "Control" && s.snapBarEdge == "left";
       }},
      {"fontSize 0 / zoom 10", [](AppSettings& s) { s.fontSize = 0; s.zoom = 10; },
       [](const AppSettings& s) { return s.fontSize == 8 && s.zoom == 25; }},
      {"fontSize 100 / zoom 1000", [](AppSettings& s) { s.fontSize = 100; s.zoom = 1000; },
       [](const AppSettings& s) { return s.fontSize == 48 && s.zoom == 400; }},
      {"lineHeight resets", [](AppSettings& s) { s.lineHeight = 3.5; s.previewRatio = 0.1; },
       [](const AppSettings& s) { return s.lineHeight == 1.5 && s.previewRatio == 0.5; }},
      {"lineHeight NaN", [](AppSettings& s) { s.lineHeight = std::nan(""); },
       [](const AppSettings& s) { return s.lineHeight == 1.5; }},
      {"dirTreeRatio clamps", [](AppSettings& s) { s.dirTreeRatio = 0.05; },
       [](const AppSettings& s) { return s.dirTreeRatio == 0.15; }},
      {"panel widths", [](AppSettings& s) { s.navPanelWidth = 100; s.searchPanelWidth = INFINITY; s.opsPanelWidth = 1000; },
       [](const AppSettings& s) { return s.navPanelWidth == 160.0 && s.searchPanelWidth == 320 && s.opsPanelWidth == 560; }},
      {"snapBarX clamps", [](AppSettings& s) { s.snapBarX = -5000000; },
       [](const AppSettings& s) { return s.snapBarX == -1000000.0 && !s.snapBarY; }},
      {"blank font family", [](AppSettings& s) { s.fontFamily = " \u3000 "; },
       [](const AppSettings& s) { return s.fontFamily == kDefaultFontFamily; }},
      {"font family keeps blanks", [](AppSettings& s) { s.fontFamily = " Mono "; },
       [](const AppSettings& s) { return s.fontFamily == " Mono "; }},
      {"search term cut by characters", [&](AppSettings& s) { s.searchTerm = chinese300; },
       [](const AppSettings& s) { return s.searchTerm.size() == 600; }},
      {"tab colours",
       [](AppSettings& s) {
         // Three or six hex digits after "#" are accepted. "abc" lacks the sign, "#abcd" has four
         // digits, and the last key is blank, so these three are dropped.
         s.tabColors = {{"a", "#abc"}, {"b", " #ABCDEF "}, {"c", "abc"}, {"d", "#abcd"}, {"  ", "#fff"}};
       },
       [](const AppSettings& s) {
         // Blanks around a valid colour are ignored by the check but stay in the stored value.
         return s.tabColors == StringMap{{"a", "#abc"}, {"b", " #ABCDEF "}};
       }},
      {"preview mode case", [](AppSettings& s) { s.previewModes = {{"x", "Preview"}, {"y", "split"}}; },
       [](const AppSettings& s) { return s.previewModes == StringMap{{"y", "split"}}; }},
      {"large file limits", [](AppSettings& s) { s.largeFileMaxBytes = 0; s.largeFileMaxLines = 10000000; },
       [](const AppSettings& s) { return s.largeFileMaxBytes == 4194304 && s.largeFileMaxLines == 2000000; }},
      {"batch options", [](AppSettings& s) { s.batchOptions.maxFiles = 0; s.batchOptions.maxHits = 50000; s.batchOptions.targetEncoding = "UTF-8"; },
       [](const AppSettings& s) {
         // Counts are clamped to the nearest limit, 0 to 1 and 50000 to 20000, and the unknown tag
         // "UTF-8" is replaced by "utf8".
         return s.batchOptions.maxFiles == 1 && s.batchOptions.maxHits == 20000 && s.batchOptions.targetEncoding == "utf8";
       }},
      {"new file encoding / line ending", [](AppSettings& s) { s.newFileEncoding = "UTF8"; s.newFileLineEnding = "CRLF"; },
       [](const AppSettings& s) { return !s.newFileEncoding && !s.newFileLineEnding; }},
      {"line ending kept", [](AppSettings& s) { s.newFileEncoding = "gbk"; s.newFileLineEnding = "\r\n"; },
       [](const AppSettings& s) { return s.newFileEncoding == "gbk" && s.newFileLineEnding == "\r\n"; }},
      {"recent files cut", [](AppSettings& s) { s.recentFilesLimit = 3; s.recentFiles.assign(30, "f"); },
       [](const AppSettings& s) { return s.recentFilesLimit == 5 && s.recentFiles.size() == 5; }},
      {"history and tts", [](AppSettings& s) { s.searchHistoryLimit = 60; s.ttsRate = 10; s.searchHistory.assign(70, "h"); },
       [](const AppSettings& s) { return s.searchHistoryLimit == 50 && s.ttsRate == 50 && s.searchHistory.size() == 50; }},
      {"boss key times", [](AppSettings& s) { s.bossKeyTimes = 9; },
       [](const AppSettings& s) { return s.bossKeyTimes == 3; }},
      {"boss key times low", [](AppSettings& s) { s.bossKeyTimes = 1; },
       [](const AppSettings& s) { return s.bossKeyTimes == 2; }},
      {"language overrides key too long",
       [](AppSettings& s) { s.languageOverrides = {{"abcdefghijklmnopq", "x"}, {"ok", "y"}}; },
       [](const AppSettings& s) { return s.languageOverrides == StringMap{{"ok", "y"}}; }},
      {"ignored dirs fall back",
       [](AppSettings& s) { s.batchIgnoredDirs = {" ", "..", "a/b"}; },
       [](const AppSettings& s) { return s.batchIgnoredDirs == default_ignored_dirs(); }},
  };
  for (const auto& c : cases) {
    // A new record for each case, so no case depends on the ones before it.
    AppSettings s;
    c.set(s);
    normalize_settings(s);
    EXPECT_TRUE(c.check(s)) << c.name;
    // The second pass must change nothing. The comparison also needs the NaN case to have been
    // repaired, since NaN is not equal to itself.
    AppSettings again = s;
    normalize_settings(again);
    EXPECT_EQ(again, s) << "not idempotent: " << c.name;
  }
}

TEST(NormalizeSettings, MapCapsKeepTheKeysThatSortFirst) {
  AppSettings s;
  // The zero padding makes text order equal to number order, so the 500 keys kept are k000 to
  // k499. Without it "k10" would sort before "k2".
  for (int i = 0; i < 600; ++i) s.tabColors[fmt::format("k{:03}", i)] = "#fff";
  for (int i = 0; i < 60; ++i) s.languageOverrides[fmt::format("l{:02}", i)] = "js";
  normalize_settings(s);
  ASSERT_EQ(s.tabColors.size(), 500u);
  // The map is sorted, so rbegin() is its greatest key, the last one kept.
  EXPECT_EQ(s.tabColors.rbegin()->first, "k499");
  ASSERT_EQ(s.languageOverrides.size(), 50u);
  EXPECT_EQ(s.languageOverrides.rbegin()->first, "l49");
}

TEST(NormalizeIgnoredDirs, TrimsFiltersAndCaps) {
  std::string long65(65, 'a');
  // Trimming comes before the check for repeats, so " build " and "build" become one entry. The
  // dot, the name with a separator and the name of 65 characters are dropped.
  EXPECT_EQ(normalize_ignored_dirs({" build ", "build", ".", "x\\y", long65, "中文"}),
            (std::vector<std::string>{"build", "中文"}));
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back(fmt::format("d{}", i));
  auto out = normalize_ignored_dirs(many);
  ASSERT_EQ(out.size(), 20u);
  // The cap keeps the first 20 in the order given, d0 to d19. In sorted order the last one would
  // not be d19, since "d9" sorts after it.
  EXPECT_EQ(out.back(), "d19");
  // An empty list means the default folders, not that nothing is ignored.
  EXPECT_EQ(normalize_ignored_dirs({}), default_ignored_dirs());
}

TEST(ParseEncodingTag, ExactTagsOnly) {
  // Each known tag comes back unchanged. Another case, a leading blank, a hyphen or an empty text
  // gives no tag, because the parser neither trims nor folds case.
  for (auto tag : kTextEncodingTags) EXPECT_EQ(parse_encoding_tag(tag), tag);
  for (const char* bad : {"UTF8", " utf8", "utf-8", ""}) EXPECT_FALSE(parse_encoding_tag(bad)) << bad;
}

}  // namespace
}  // namespace kl
