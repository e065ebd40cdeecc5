/*
 * Pins down how get_as turns a parsed JSON value into a C++ type, both what it accepts and the
 * exact error text for what it refuses. Each test parses a small literal, asks for one target type
 * and reads the result as a value or as an error string. The messages name the kind of value found
 * and the type expected.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

namespace kl::sj {
namespace {

// The limit is exact: 4294967295 passes and 4294967296, one more, fails. 1.0 fails too, because
// the kind of the JSON number decides and not whether its value is whole.
TEST(StrictJson, IntegerConversions) {
  struct Case {
    const char* json;
    const char* error;  // empty when accepted
  } u32_cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"\"1\"", "invalid type: string \"1\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : u32_cases) {
    auto r = get_as<std::uint32_t>(Json::parse(c.json));
    if (*c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << c.json;
    }
  }
  EXPECT_EQ(*get_as<std::int64_t>(Json::parse("-9223372036854775808")), INT64_MIN);
  // A detour through double would lose this value, as it would round up to 2^64.
  EXPECT_EQ(*get_as<std::uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(get_as<std::int32_t>(Json::parse("2147483648")));
}

TEST(StrictJson, FloatsTakeAnyNumber) {
  EXPECT_EQ(*get_as<float>(Json::parse("100")), 100.0f);
  EXPECT_EQ(*get_as<float>(Json::parse("150.9")), 150.9f);
  EXPECT_EQ(get_as<float>(Json::parse("\"1\"")).error(), "invalid type: string \"1\", expected f32");
}

TEST(StrictJson, StringsAndLists) {
  EXPECT_EQ(*get_as<std::string>(Json::parse("\"a\"")), "a");
  EXPECT_EQ(get_as<std::string>(Json::parse("1")).error(), "invalid type: integer `1`, expected a string");
  // One bad element fails the whole list, and the error is that element's own, without its index.
  EXPECT_EQ(get_as<std::vector<std::string>>(Json::parse("[\"a\",1]")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(get_as<bool>(Json::parse("0")).error(), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(missing_field("path"), "missing field `path`");
}

TEST(StrictJson, OptionalsAndMaps) {
  EXPECT_EQ(*get_as<std::optional<std::uint32_t>>(Json(nullptr)), std::nullopt);
  EXPECT_EQ(*get_as<std::optional<std::uint32_t>>(Json(7)), 7u);
  // Only null gives an empty optional; a value that does not fit stays an error.
  EXPECT_FALSE(get_as<std::optional<std::uint32_t>>(Json(-7)));
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(*get_as<Map>(Json::parse(R"({"a":"1","b":"2"})")), (Map{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(get_as<Map>(Json(nullptr)).error(), "invalid type: null, expected a map");
  EXPECT_EQ(get_as<Map>(Json::parse(R"({"a":1})")).error(),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace kl::sj
