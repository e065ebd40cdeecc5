// The pop-out payload: its two JSON forms, the exact integer and name rules, and the written
// form with all 26 keys of the tab.
#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"
#include "models/popout_records.hpp"

namespace kl {
namespace {

using nlohmann::json;

// A tab with every key given, in the written order.
const char* kFullTab =
    R"({"id":"t1","title":"notes.txt","path":"/home/u/notes.txt","tempPath":"/tmp/x",)"
    R"("encoding":"gbk","encodingDetected":true,"lineEnding":"crlf",)"
    R"("eolProfile":{"dominant":"crlf","counts":{"lf":1,"crlf":9,"cr":0},)"
    R"("minority":[{"line":4,"kind":"lf"}],"minorityTotal":1,"mixed":true},)"
    R"("eolMode":"keep","tier":"large","editable":true,"readOnly":false,"isBinary":false,)"
    R"("lossless":true,"forcedText":false,"size":18446744073709551615,"mtime":-1,)"
    R"("lineCount":10,"isDirty":true,"cursorLine":3,"cursorColumn":7,)"
    R"("window":{"startLine":1,"lineCount":10,"totalLines":null,"atEof":true,"startByte":0,)"
    R"("endByte":90,"fileSize":90,"eol":"crlf","encoding":"gbk","lossy":false,"truncated":false},)"
    R"("editing":true,"lastSavePath":"/home/u/notes-2.txt","novelFormat":true,"lineNumbers":false})";

// The required keys only.
std::string minimal_tab(const std::string& replace_key = "", const std::string& value = "") {
  // Sixteen of the 26 keys. The other ten may be left out: eight are then null and two flags are
  // false.
  json t =
      json::parse(R"({"id":"t1","title":"a","encoding":"utf8","encodingDetected":false,)"
                  R"("lineEnding":"lf","tier":"normal","editable":true,"readOnly":false,)"
                  R"("isBinary":false,"lossless":true,"forcedText":false,"size":5,"lineCount":1,)"
                  R"("isDirty":false,"cursorLine":0,"cursorColumn":0})");
  // Replaces a key or adds one that is not there, such as mtime. The value is itself JSON text, so
  // a string needs its own quotation marks: "\"3\"" is a string, "3" a number.
  if (!replace_key.empty()) t[replace_key] = json::parse(value);
  return t.dump();
}

// Takes text and not a parsed value, because parsing into a json object keeps just one of two
// equal keys and the duplicate cases below would be lost.
std::expected<PopoutPayload, std::string> read(const std::string& text) {
  return read_json_text<PopoutPayload>(text);
}

TEST(PopoutPayload, FullTabRoundTripsToIdenticalJson) {
  const std::string text =
      std::string(R"({"tab":)") + kFullTab + R"(,"text":"a\nb","role":"preview"})";
  auto p = read(text);
  ASSERT_TRUE(p) << p.error();
  // ordered_json keeps the order of the input and dump() drops the spacing, so this compares keys,
  // values and order at once. The size of 2^64 - 1 has to come through digit for digit.
  EXPECT_EQ(popout_payload_json(*p), nlohmann::ordered_json::parse(text).dump());  // same order
  auto again = read(popout_payload_json(*p));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *p);
}

TEST(PopoutPayload, AbsentOptionalKeysAreWrittenAsNullAndRoleAsEditor) {
  // Carries an unknown key, extra, which must be ignored when reading and, as checked below, not
  // passed on.
  auto p = read(R"({"tab":)" + minimal_tab() + R"(,"text":"hello","extra":1})");
  ASSERT_TRUE(p) << p.error();
  const json out = json::parse(popout_payload_json(*p));
  // Sixteen keys went in and 26 come out: a reader of the written form can count on each key being
  // there.
  ASSERT_EQ(out["tab"].size(), 26u);
  // These eight have no value to fall back on and become null. With editing and novelFormat, which
  // become false, they make up the ten keys not given.
  for (const char* k : {"path", "tempPath", "eolProfile", "eolMode", "mtime", "window", "lastSavePath",
                        "lineNumbers"})
    EXPECT_TRUE(out["tab"][k].is_null()) << k;
  EXPECT_EQ(out["role"], "editor");
  EXPECT_EQ(out["tab"]["editing"], false);
  EXPECT_EQ(out["tab"]["novelFormat"], false);
  EXPECT_FALSE(out.contains("extra"));
  // nlohmann::json sorts its keys: the order is checked on the text.
  const std::string written = popout_payload_json(*p);
  // The quotation marks are part of the search, so a key is not found inside a longer one.
  EXPECT_LT(written.find("\"id\""), written.find("\"title\""));
  EXPECT_LT(written.find("\"cursorColumn\""), written.find("\"window\""));
  EXPECT_LT(written.find("\"tab\""), written.find("\"text\""));
  EXPECT_LT(written.find("\"text\""), written.find("\"role\""));
}

// One key of the minimal tab with the value put in its place, and whether the payload is still
// read.
struct Refusal {
  const char* key;
  const char* value;
  bool accepted;
};

TEST(PopoutPayload, ValueRulesOfTheTab) {
  // Integers must be written as integers: 1.0 is refused although it is whole. mtime is signed,
  // down to -2^63, while size refuses -1. Enum names are exact in case, and the map form needs
  // null as its value. null passes for path and window, which are optional, but not for the flag
  // isDirty. An empty id is accepted.
  const Refusal cases[] = {
      {"size", "-1", false},
      {"size", "1.0", false},
      {"size", "1e0", false},
      {"lineCount", "1.5", false},
      {"cursorLine", "\"3\"", false},
      {"mtime", "-1", true},
      {"mtime", "1.5", false},
      {"mtime", "-9223372036854775808", true},
      {"tier", "\"Large\"", false},
      {"tier", "\"large\"", true},
      {"tier", R"({"large":null})", true},
      {"tier", R"({"large":1})", false},
      {"encoding", "\"utf-8\"", false},
      {"lineEnding", "\"CRLF\"", false},
      {"isDirty", "null", false},
      {"path", "null", true},
      {"id", "\"\"", true},
      {"eolProfile", "{}", false},
      {"window", "null", true},
      {"editable", "1", false},
  };
  for (const auto& c : cases) {
    // The rest of the payload is valid, so the one changed value decides the outcome.
    auto p = read(R"({"tab":)" + minimal_tab(c.key, c.value) + R"(,"text":""})");
    EXPECT_EQ(p.has_value(), c.accepted)
        << c.key << " = " << c.value << ": " << (p ? "accepted" : p.error());
  }
}

TEST(PopoutPayload, PayloadRules) {
  const std::string tab = minimal_tab();
  // role may be left out but not be null, and its name is exact in case; text is required in both
  // forms. For the repeated id, the closing brace of the tab is cut off and the key appended,
  // which puts the duplicate inside the nested object.
  struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"tab":)" + tab + R"(,"text":"x","role":"preview"})", true},
      {R"({"tab":)" + tab + R"(,"text":"x","role":null})", false},
      {R"({"tab":)" + tab + R"(,"text":"x","role":"Editor"})", false},
      {R"({"tab":)" + tab + R"(})", false},
      {R"({"text":"x"})", false},
      {R"({"tab":)" + tab + R"(,"text":"x","text":"y"})", false},  // a key twice
      {R"({"tab":)" + tab.substr(0, tab.size() - 1) + R"(,"id":"again"},"text":"x"})", false},
      {"[" + tab + R"(,"x"])", true},
      {"[" + tab + R"(,"x","preview"])", true},
      {"[" + tab + "]", false},
      {"[" + tab + R"(,"x","editor",1])", false},
      {"\"payload\"", false},
  };
  for (const auto& c : cases) {
    auto p = read(c.text);
    EXPECT_EQ(p.has_value(), c.accepted) << c.text << ": " << (p ? "accepted" : p.error());
  }
}

TEST(PopoutPayload, PositionalTabNeedsAll26Values) {
  // The two flags are added by hand. Otherwise the loop below would put null in their places, and
  // they are plain booleans.
  json obj = json::parse(minimal_tab());
  obj["editing"] = true;
  obj["novelFormat"] = false;
  // Position gives each value its meaning, so this list must follow the field order of the tab
  // record.
  const char* order[] = {
      "id",         "title",      "path",         "tempPath", "encoding", "encodingDetected",
      "lineEnding", "eolProfile", "eolMode",      "tier",     "editable", "readOnly",
      "isBinary",   "lossless",   "forcedText",   "size",     "mtime",    "lineCount",
      "isDirty",    "cursorLine", "cursorColumn", "window",   "editing",  "lastSavePath",
      "novelFormat", "lineNumbers"};
  json arr = json::array();
  // Keys the minimal tab lacks become null. An array cannot skip a place the way an object leaves
  // out a key.
  for (const char* k : order) arr.push_back(obj.contains(k) ? obj[k] : json(nullptr));
  auto ok = sj::get_as<PopoutTab>(arr);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->title, "a");
  EXPECT_FALSE(ok->path);
  EXPECT_TRUE(ok->editing);
  json shorter = arr;
  // Drops lineNumbers, which is null here. The object form may omit it, but 25 values are refused.
  shorter.erase(shorter.size() - 1);
  EXPECT_FALSE(sj::get_as<PopoutTab>(shorter));
  json longer = arr;
  // A 27th value is refused even when it is null.
  longer.push_back(nullptr);
  EXPECT_FALSE(sj::get_as<PopoutTab>(longer));
}

}  // namespace
}  // namespace kl
