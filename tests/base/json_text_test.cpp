/*
 * Pins down the JSON text layer: number formatting, compact and pretty writing, string escaping,
 * strict parsing that notes repeated keys, a nesting scan and a fast parser. The writers are
 * compared with literal expected text. The fast parser is compared with nlohmann::json::parse on
 * the same documents, by value and number kind where they parse and by exact exception text where
 * they do not. Its three entry points, for plain, padded and consumable text, all receive each
 * accepted and refused document.
 */
#include "base/json_text.hpp"
#include "base/json_outline.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace kl {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Whole numbers keep ".0" and negative zero keeps its sign. Fixed layout runs from 0.00001 up to
// just below 1e16; outside that range the exponent form is used, with an explicit plus for large
// values. NaN and infinity have no JSON number form and become null.
TEST(FormatFloat, ShortestFormWithFixedLayout) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1100.0, "1100.0"},
      {720.0, "720.0"},
      {320.0, "320.0"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1.5, "1.5"},
      {-12.25, "-12.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {2.5e-7, "2.5e-7"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1.2345e20, "1.2345e+20"},
      {-3e-10, "-3e-10"},
      {16777216.0, "16777216.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

// Widened to double, 0.1f would need the digits 0.10000000149011612 to read back exactly; choosing
// digits at float precision keeps it "0.1", also after a pass through the JSON writer.
TEST(FormatFloat, Float32UsesItsOwnShortestDigits) {
  EXPECT_EQ(format_float32(0.1f), "0.1");
  EXPECT_EQ(format_float32(100.0f), "100.0");
  EXPECT_EQ(format_float32(0.33333334f), "0.33333334");
  EXPECT_EQ(dump_json(f32_json(0.1f)), "0.1");
  EXPECT_EQ(dump_json(f32_json(0.7f)), "0.7");
  EXPECT_EQ(dump_json(f32_json(std::nanf(""))), "null");
}

TEST(DumpJson, CompactAndPrettyLayouts) {
  // ordered_json keeps insertion order, which the expected texts rely on; plain json would sort
  // the keys.
  ordered_json j = ordered_json::object();
  j["theme"] = "light";
  j["lineHeight"] = 1.5;
  j["recentFiles"] = ordered_json::array();
  j["previewModes"] = ordered_json::object();
  // nlohmann turns a braced list into an object only when each element is a two-item array
  // starting with a string; these are plain strings, so an array results.
  j["dirs"] = {".git", "dist"};
  j["window"] = ordered_json::object();
  j["window"]["x"] = nullptr;
  j["window"]["width"] = 1100.0;
  j["window"]["maximized"] = false;
  j["size"] = std::uint64_t{16777216};
  j["neg"] = -3;
  EXPECT_EQ(dump_json(j),
            R"({"theme":"light","lineHeight":1.5,"recentFiles":[],"previewModes":{},)"
            R"("dirs":[".git","dist"],"window":{"x":null,"width":1100.0,"maximized":false},)"
            R"("size":16777216,"neg":-3})");
  // Two spaces per level, empty containers kept on one line, and no line break after the last
  // brace.
  EXPECT_EQ(dump_json_pretty(j),
            "{\n"
            "  \"theme\": \"light\",\n"
            "  \"lineHeight\": 1.5,\n"
            "  \"recentFiles\": [],\n"
            "  \"previewModes\": {},\n"
            "  \"dirs\": [\n"
            "    \".git\",\n"
            "    \"dist\"\n"
            "  ],\n"
            "  \"window\": {\n"
            "    \"x\": null,\n"
            "    \"width\": 1100.0,\n"
            "    \"maximized\": false\n"
            "  },\n"
            "  \"size\": 16777216,\n"
            "  \"neg\": -3\n"
            "}");
}

TEST(DumpJson, StringEscapes) {
  std::string out;
  append_json_string(out, "a\"b\\c\td\n\r\b\f\x01\x1f/中文");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\n\\r\\b\\f\\u0001\\u001f/中文\"");
  out.clear();
  // Five bytes: x, a stray 0xFF, y, and the first two bytes of a three-byte character. Each bad
  // byte gets its own replacement character, so the cut sequence yields two.
  append_json_string(out, std::string("x\xff"
                                      "y\xe4\xb8",
                                      5));
  EXPECT_EQ(out, "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // A NaN inside a list is written as null, the other members unchanged.
  ordered_json rect = {1.0, std::numeric_limits<double>::infinity(), 2.5, 3};
  EXPECT_EQ(dump_json(rect), "[1.0,null,2.5,3]");
}

TEST(ParseJsonText, RefusesWhatIsNotOneValue) {
  // Covers no value at all, a second value or stray text after the first, a trailing comma, and
  // bytes that are not UTF-8 both outside and inside a string.
  for (const char* text : {"", "   ", "{} {}", "{}x", "{\"a\":1,}", "\xff", "\"\xc3\x28\""}) {
    EXPECT_FALSE(parse_json_text(text)) << text;
  }
  for (const char* text : {"{}\n\r\t ", " [1] ", "null", "\"x\""}) {
    EXPECT_TRUE(parse_json_text(text)) << text;
  }
}

TEST(ParseJsonText, NotesRepeatedKeysPerObject) {
  auto p = parse_json_text(R"({"a":1,"m":{"k":"1","k":"2"},"l":[{"z":1,"z":2}],"a":3})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value["a"], 3);
  EXPECT_EQ(p->value["m"]["k"], "2");
  // Duplicates are looked up by the address of each object's storage, so the pointers must come
  // from p->value itself; a copy of the value would have other addresses and match nothing.
  const auto* top = p->value.get_ptr<const json::object_t*>();
  const auto* map = p->value["m"].get_ptr<const json::object_t*>();
  const auto* inner = p->value["l"][0].get_ptr<const json::object_t*>();
  ASSERT_EQ(p->duplicates.size(), 3u);
  EXPECT_EQ(p->duplicates.at(top), std::vector<std::string>{"a"});
  EXPECT_EQ(p->duplicates.at(map), std::vector<std::string>{"k"});
  EXPECT_EQ(p->duplicates.at(inner), std::vector<std::string>{"z"});
}

TEST(JsonOutline, DepthValuesAndWhereItWentTooDeep) {
  struct Case {
    std::string text;
    // The expected counts equal one plus the opening brackets and commas outside strings:
    // [1,[2,3]] has two of each, giving 5. By the same sum an empty list counts 2, one more than
    // it really holds.
    std::size_t depth, values, over_at;
  };
  constexpr std::size_t N = std::string_view::npos;
  const std::vector<Case> cases = {
      {"1", 0, 1, N},
      {"[]", 1, 2, N},
      {"[1,[2,3]]", 2, 5, N},  // exactly the five values
      {R"({"a":{"b":[1]},"c":2})", 3, 5, N},
      {R"(["[{,\"]", "]"])", 1, 3, N},  // brackets and commas inside strings do not count
      {"[[[[[[[[[[[[", 9, 10, 8},       // the pass stops past the limit
  };
  for (const auto& c : cases) {
    // With a limit of 8, eight open levels are allowed; in the last case the ninth bracket, at
    // byte 8, is the one reported, and the depth stops at 9.
    const JsonOutline o = outline_json(c.text, 8);
    EXPECT_EQ(o.depth, c.depth) << c.text;
    EXPECT_EQ(o.values, c.values) << c.text;
    EXPECT_EQ(o.over_at, c.over_at) << c.text;
    EXPECT_EQ(json_nesting_over(c.text, 8),
              c.over_at == N ? std::nullopt : std::optional(c.over_at));
  }
}

TEST(ParseJsonValue, FastPathGivesNlohmannsValuesAndRefusals) {
  // Same value, same number kinds, all the way down.
  std::function<void(const nlohmann::json&, const nlohmann::json&, const std::string&)> same;
  // Recursion needs a name to call, hence a std::function declared first and captured by
  // reference. A failed ASSERT_ inside leaves only the current call, not the whole test.
  same = [&same](const nlohmann::json& a, const nlohmann::json& b, const std::string& doc) {
    // Types are compared first because nlohmann's == treats 1 as signed, unsigned or floating
    // point as equal.
    ASSERT_EQ(a.type(), b.type()) << doc << ": " << a.dump() << " vs " << b.dump();
    if (a.is_structured()) {
      ASSERT_EQ(a.size(), b.size()) << doc;
      if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) same(a[i], b[i], doc);
      } else {
        // Sizes already match, so finding each key of a in b proves the key sets are the same.
        for (auto it = a.begin(); it != a.end(); ++it) {
          ASSERT_TRUE(b.contains(it.key())) << doc;
          same(it.value(), b.at(it.key()), doc);
        }
      }
    } else {
      EXPECT_EQ(a, b) << doc;
    }
  };
  const std::vector<std::string> accepted = {
      R"({"path":"/tmp/a.txt","content":"line\r\n\t\"q\" \\ \u00e9 \ud83d\ude00 \u0000 中文","n":3})",
      R"([0, 7, -7, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808])",
      R"([1.5, -2.25e3, 1E2, 0.1, 1e-400, 5e-324, 1.7976931348623157e308])",
      R"({"a":1,"a":{"b":[true,false,null]},"c":{}})",  // the later "a" stays
      " \t\r\n[[], {}, \"\"] \n",
      R"("a lone string")",
      // For the taking parse, whose longest string is decoded where it lies: a later value
      // under its key, the longest string as a key, every escape at the string's ends.
      R"({"content":"the longest string of all","content":"x","n":[1]})",
      R"({"content":"x","content":"the longest string of all"})",
      R"({"the longest key of all here":"v"})",
      R"([{"a":["\n\"\\\/\b\f\r\t\u0041\u00e9\u4e2d\ud83d\ude00\u0000 mid \ud83d\ude00"]}, "\u4e2d"])",
      R"(["\ud83d\ude00 \\\\\\\"x\\"])",
  };
  // The same text with room for the fast parser's padding, as the shell hands calls over: read
  // in place, with the same answers and the same refusals.
  auto padded = [](const std::string& doc) {
    std::string out;
    // The padding is spare capacity behind the text; the size stays that of the document, so the
    // parser sees no extra characters.
    out.reserve(doc.size() + kJsonParsePadding);
    out.append(doc);
    return out;
  };
  for (const std::string& doc : accepted) {
    SCOPED_TRACE(doc);
    same(parse_json_value(doc, 0), nlohmann::json::parse(doc), doc);
    same(parse_json_value_in_place(padded(doc), 0), nlohmann::json::parse(doc), doc);
    // The taking parse may change its input, so it gets a copy and doc stays usable for the
    // comparison.
    std::string taken = doc;
    same(parse_json_value_taking(taken, 0), nlohmann::json::parse(doc), doc);
  }
  // The one difference: "-0" is an unsigned 0 here, a signed 0 there; they compare, convert and
  // print the same.
  EXPECT_EQ(parse_json_value("[-0]", 0), nlohmann::json::parse("[-0]"));
  // same() is not used for this pair, since its type check would tell the two zeros apart.
  EXPECT_EQ(parse_json_value("[-0]", 0).dump(), "[0]");
  const std::vector<std::string> refused = {
      "",         "[1,]",     "{\"a\" 1}",
      "[1] 2",    "\"\xff\"", "\"\\ud800\"",
      "\"\x01\"", "1e400",    "[18446744073709551616, -9223372036854775809]",
      R"(["long string \udc00"])", R"(["long string \x"])", R"(["long string \u12"])",
      R"(["long string \ud83d\u0041"])", "[\"long string\tx\"]", "[\"long string \xc3\"]",
      R"(["long string, no end])", R"({"the longest key of all":})",
  };
  for (const std::string& doc : refused) {
    // Each message stays empty unless its parser throws, so an empty string means the text was
    // accepted.
    std::string ours, in_place, theirs;
    nlohmann::json fast, fast_in_place, slow;
    try {
      fast = parse_json_value(doc, 0);
    } catch (const std::exception& e) {
      ours = e.what();
    }
    try {
      fast_in_place = parse_json_value_in_place(padded(doc), 0);
    } catch (const std::exception& e) {
      in_place = e.what();
    }
    std::string taken = doc, taking;
    try {
      parse_json_value_taking(taken, 0);
    } catch (const std::exception& e) {
      taking = e.what();
    }
    EXPECT_EQ(taking, ours) << doc;
    if (!taking.empty()) {
      EXPECT_EQ(taken, doc);  // a refused text is left as it was
    }
    EXPECT_EQ(in_place, ours) << doc;
    // A parser that throws leaves its result null, so for refused texts this compares null with
    // null.
    EXPECT_EQ(fast_in_place, fast) << doc;
    try {
      slow = nlohmann::json::parse(doc);
    } catch (const std::exception& e) {
      theirs = e.what();
    }
    // The full text is compared, including nlohmann's error id and position, so callers see the
    // same message whichever parser ran.
    EXPECT_EQ(ours, theirs) << doc;
    if (theirs.empty()) same(fast, slow, doc);  // big numbers nlohmann reads as doubles
  }
}

}  // namespace
}  // namespace kl
