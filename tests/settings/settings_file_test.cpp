/*
 * Checks how settings become text and how they are read back. The first tests cover single numbers
 * and strings, then the layout of the whole file, and then two ways of decoding:
 * settings_from_json reads text, while decode_settings_arg takes a value that is already parsed.
 * Repeated keys are tested on the text path only, since a parsed object holds each key once. Each
 * test builds its own records, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "models/settings.hpp"

namespace kl {
namespace {

// Keeps empty pieces, so a text ending in a line feed gives a last item of "", and an empty text
// gives one empty item. The layout test relies on this when it expects the last line to be "}".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(JsonFloat, ShortestFormWithFixedLayout) {
  // A whole number keeps ".0". The layout changes at both ends of the range: 1e15 is written out
  // in full but 1e16 becomes 1e+16, and 0.00001 is written out but 0.000001 becomes 1e-6.
  const std::pair<double, const char*> cases[] = {
      {1100.0, "1100.0"}, {320.0, "320.0"},       {2.0, "2.0"},          {0.0, "0.0"},
      {0.5, "0.5"},       {1.5, "1.5"},           {1e16, "1e+16"},       {2.5e-7, "2.5e-7"},
      {0.00001, "0.00001"}, {-5.0, "-5.0"},       {1e15, "1000000000000000.0"},
      {0.1, "0.1"},       {123.456, "123.456"},   {1.2345678901234568e17, "1.2345678901234568e+17"},
      {-1000000.0, "-1000000.0"}, {0.000001, "1e-6"},
  };
  for (auto [d, text] : cases) EXPECT_EQ(format_float(d), text) << d;
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  append_json_string(out, "a\"b\\c\td\n\x01中文");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\n\\u0001中文\"");
}

TEST(ConfigLayout, DefaultRecordIsWrittenInTheFixedLayout) {
  AppSettings s = default_settings();
  const std::string text = settings_to_file_text(s);
  auto lines = lines_of(text);
  // Fatal, because the checks below index lines from both ends.
  ASSERT_GT(lines.size(), 70u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"theme\": \"light\",");
  EXPECT_EQ(lines.back(), "}");
  // The file ends with the brace itself, without a line feed.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(lines[lines.size() - 2], "  \"snapBarY\": null");
  // Empty lists and maps stay on one line. The searched text starts with a line feed and two
  // blanks, so only a member of the outer record can match.
  EXPECT_NE(text.find("\n  \"recentFiles\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"previewModes\": {},\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"navPanelWidth\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"largeFileMaxBytes\": 16777216,\n"), std::string::npos);
  // Nested members are indented by four blanks, and the sizes are written as floating-point
  // numbers, unlike largeFileMaxBytes above.
  EXPECT_NE(text.find("\n  \"window\": {\n    \"x\": null,\n    \"y\": null,\n    \"width\": 1100.0,\n"
                      "    \"height\": 720.0,\n    \"maximized\": false\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  \"batchIgnoredDirs\": [\n    \".git\",\n    \"node_modules\",\n    \"target\",\n"
                      "    \".svn\",\n    \"dist\"\n  ],\n"),
            std::string::npos);
  // 64 members plus the two braces and the nested records' lines.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ConfigLayout, TextWithQuotesTabsAndChinese) {
  AppSettings s;
  s.searchTerm = "say \"hi\"\t中文";
  // Inside the raw string \t is a backslash and a letter, so the tab must have been escaped.
  EXPECT_NE(settings_to_file_text(s).find(R"("searchTerm": "say \"hi\"\t中文",)"), std::string::npos);
}

TEST(ConfigLayout, WrittenFileDecodesToTheSameRecord) {
  // Covers a map, a list, a negative number, a fraction and optional fields. Both the file layout
  // and the compact form must give back an equal record.
  AppSettings s;
  s.tabColors = {{"a", "#fff"}, {"b", "#123456"}};
  s.recentFiles = {"/x/y.txt", "/z"};
  s.window.x = -20;
  s.snapBarX = 12.5;
  s.newFileEncoding = "gbk";
  auto back = settings_from_json(settings_to_file_text(s));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
  auto compact = settings_from_json(settings_to_compact_json(s));
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, s);
}

struct TextCase {
  const char* name;
  std::string text;
  bool ok;
};

TEST(ConfigTextPath, AcceptsAndRefusesAsTheFileRulesSay) {
  // A repeated field is refused if the record knows it; repeated foreign keys and repeated map
  // keys are accepted. Whole-number fields take 16 but not 16.0, 1e7, -1 or "16". The utf16 case
  // passes its length because the text contains zero bytes, which would otherwise end it early.
  const TextCase cases[] = {
      {"empty", "", false},
      {"blanks", "  \n\t ", false},
      {"null", "null", false},
      {"number", "5", false},
      {"utf16", std::string("\xFF\xFE{\0}\0", 6), false},
      {"empty object", "{}", true},
      {"fontSize 16", R"({"fontSize":16})", true},
      {"fontSize 16.0", R"({"fontSize":16.0})", false},
      {"fontSize -1", R"({"fontSize":-1})", false},
      {"fontSize string", R"({"fontSize":"16"})", false},
      {"exponent u64", R"({"largeFileMaxBytes":1e7})", false},
      {"duplicate key", R"({"theme":"dark","theme":"light"})", false},
      {"duplicate in map", R"({"tabColors":{"a":"#111","a":"#222"}})", true},
      {"duplicate in window", R"({"window":{"width":1,"width":2}})", false},
      {"foreign key twice", R"({"extra":1,"extra":[2],"theme":"dark"})", true},
      {"foreign key twice in window", R"({"window":{"z":1,"z":"2"}})", true},
      {"duplicate in batch options", R"({"batchOptions":{"maxHits":1,"maxHits":2}})", false},
      {"foreign keys", R"({"Theme":"dark","fontsize":3,"x":[1,"a",null,{}]})", true},
      {"window null", R"({"window":null})", false},
      {"recentFiles null", R"({"recentFiles":null})", false},
      {"second object", R"({} {})", false},
      {"trailing LF", "{}\n\n", true},
      {"empty array", "[]", true},
      {"bool from int", R"({"wordWrap":1})", false},
      {"x out of range", R"({"window":{"x":3000000000}})", false},
      {"non-string list item", R"({"recentFiles":["a",1]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_from_json(c.text).has_value(), c.ok) << c.name;
  // An array fills the members by position, so 65 items are one more than the record has.
  nlohmann::json too_long = nlohmann::json::array();
  for (int i = 0; i < 65; ++i) too_long.push_back(nullptr);
  EXPECT_FALSE(settings_from_json(too_long.dump()).has_value());
}

TEST(ConfigTextPath, NestedRecordsRefuseOnlyTheirOwnRepeatedFields) {
  auto w = window_state_from_json(R"({"q":1,"q":2,"width":800})");
  ASSERT_TRUE(w);
  // The repeated foreign key does not disturb the fields around it.
  EXPECT_EQ(w->width, 800.0);
  EXPECT_FALSE(window_state_from_json(R"({"x":1,"x":2})"));
  EXPECT_TRUE(batch_options_from_json(R"({"q":1,"q":2})"));
  EXPECT_FALSE(batch_options_from_json(R"({"regex":true,"regex":false})"));
}

TEST(ConfigTextPath, MissingKeysTakeDefaultsButVersionZero) {
  auto s = settings_from_json("{}");
  ASSERT_TRUE(s);
  AppSettings expected;
  // A missing version reads as 0 and does not take the default as the other fields do, so such a
  // file is not mistaken for one of version 2, the version normalize_settings sets.
  expected.configVersion = 0;
  EXPECT_EQ(*s, expected);
  EXPECT_EQ(*settings_from_json("[]"), expected);
}

TEST(ConfigTextPath, ValueForms) {
  // Fractional fields accept whole numbers, so 2 reads as 2.0. A partial window takes its other
  // fields from the defaults, and of two equal map keys the last one wins.
  auto s = settings_from_json(R"({"lineHeight":2,"window":{"width":800},"navPanelWidth":null,"snapBarX":12,)"
                              R"("tabColors":{"a":"#111","a":"#222"}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->lineHeight, 2.0);
  EXPECT_EQ(s->window, (WindowState{std::nullopt, std::nullopt, 800.0, 720.0, false}));
  EXPECT_FALSE(s->navPanelWidth);
  EXPECT_EQ(s->snapBarX, 12.0);
  EXPECT_EQ(s->tabColors.at("a"), "#222");
}

TEST(SettingsValuePath, RefusalsNameTheRecord) {
  for (const char* v : {"null", "3", "\"x\"", "true"}) {
    auto r = decode_settings_arg(nlohmann::json::parse(v));
    // Fatal, because error() may only be read when decoding failed.
    ASSERT_FALSE(r) << v;
    EXPECT_NE(r.error().find("expected struct AppSettings"), std::string::npos) << r.error();
  }
  nlohmann::json too_long = nlohmann::json::array();
  for (int i = 0; i < 65; ++i) too_long.push_back(nullptr);
  auto r = decode_settings_arg(too_long);
  ASSERT_FALSE(r);
  // The length is reported, not the null items, so it is the first thing to be refused.
  EXPECT_EQ(r.error(), "invalid length 65, expected fewer elements in array");
  auto w = decode_settings_arg(nlohmann::json::parse(R"({"window":"x"})"));
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("expected struct WindowState"), std::string::npos);
}

TEST(SettingsValuePath, PositionalWindowAndFailures) {
  auto s = decode_settings_arg(nlohmann::json::parse(R"({"window":[10,20]})"));
  ASSERT_TRUE(s);
  // Two items fill x and y by position, and the remaining three fields keep their defaults.
  EXPECT_EQ(s->window, (WindowState{10, 20, 1100.0, 720.0, false}));
  EXPECT_FALSE(decode_settings_arg(nlohmann::json::parse(R"({"fontSize":14.5})")));
  // 3000000000 is above 2147483647, the largest 32-bit signed integer. The next case has six items
  // for the five window fields.
  EXPECT_FALSE(decode_settings_arg(nlohmann::json::parse(R"({"window":{"x":3000000000}})")));
  EXPECT_FALSE(decode_settings_arg(nlohmann::json::parse(R"({"window":[1,2,3,4,false,6]})")));
  auto missing_mode = decode_settings_arg(nlohmann::json::parse(R"({"advanced":true})"));
  ASSERT_TRUE(missing_mode);
  // Decoding does not derive the mode from advanced; a missing mode takes its default.
  EXPECT_EQ(missing_mode->mode, "daily");
}

}  // namespace
}  // namespace kl
