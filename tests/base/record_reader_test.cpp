/*
 * Reads a small Item record through the strict JSON reader and checks what is accepted and the
 * exact wording of refusals. Conv<Item> supplies the conversion behind get_as, which starts from a
 * parsed value, and read_json_text, which starts from text and so can still see repeated keys.
 * Inside it the fields are declared to a RecordReader one by one, and finish() gives the verdict
 * before the extra map is copied. Enum names and fixed-size arrays are tested separately.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"

namespace kl::sj {
namespace {

// A record with one field of each presence, read like the program's shared records.
struct Item {
  std::string path;
  std::optional<std::string> note;
  std::uint64_t size = 0;
  bool numeric = false;
  std::map<std::string, std::string> extra;
};

}  // namespace

// The unnamed namespace is closed around this because a specialization must be declared in a
// namespace that encloses its template.
template <>
struct Conv<Item> {
  static std::expected<Item, std::string> from(const Json& v) {
    Item it;
    // 4 is the number of fields in the positional form and appears in the length errors; extra is
    // read outside the reader and not counted.
    RecordReader rd(v, "Item", 4);
    // The order of these calls is the order of the array form, so moving one changes which element
    // each field gets.
    rd.required("path", it.path).optional("note", it.note).required("size", it.size);
    rd.defaulted("numeric", it.numeric);
    if (auto ok = rd.finish(); !ok) return std::unexpected(ok.error());
    // contains() comes first because reading a missing key from a const object is undefined in
    // nlohmann; the array form carries no extra at all.
    if (v.is_object() && v.contains("extra")) {
      for (auto& [k, val] : v["extra"].items()) it.extra[k] = val.get<std::string>();
    }
    return it;
  }
};

namespace {

struct Case {
  const char* json;
  const char* error;  // empty: accepted
};

TEST(RecordReader, ObjectAndPositionalForms) {
  // In array form the trailing defaulted field may be left off, so three elements pass while two
  // lack the required size. A null is fine for the optional note but not for numeric, which may be
  // absent but not null.
  Case cases[] = {
      {R"({"path":"a","size":1})", ""},
      {R"({"path":"a","size":1,"other":[1,"x",{}]})", ""},
      {R"({"path":"a","note":null,"size":1})", ""},
      {R"({"size":1})", "missing field `path`"},
      {R"({"path":"a"})", "missing field `size`"},
      {R"({"path":"a","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"a","size":1,"note":3})", "invalid type: integer `3`, expected a string"},
      {R"({"path":"a","size":1,"numeric":null})", "invalid type: null, expected a boolean"},
      {R"(["a",null,1,true])", ""},
      {R"(["a",null,1])", ""},
      {R"(["a",null])", "invalid length 2, expected struct Item with 4 elements"},
      {R"(["a"])", "invalid length 1, expected struct Item with 4 elements"},
      {R"([])", "invalid length 0, expected struct Item with 4 elements"},
      {R"(["a",null,1,true,5])", "invalid length 5, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct Item"},
      {R"(null)", "invalid type: null, expected struct Item"},
      {R"(7)", "invalid type: integer `7`, expected struct Item"},
  };
  for (const auto& c : cases) {
    auto r = get_as<Item>(Json::parse(c.json));
    if (*c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      // The streamed error() is evaluated only when the check fails; on a successful result it
      // would be undefined.
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    }
  }
  auto full = get_as<Item>(Json::parse(R"(["p","n",7,true])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, "p");
  EXPECT_EQ(full->note, "n");
  EXPECT_EQ(full->size, 7u);
  EXPECT_TRUE(full->numeric);
}

TEST(RecordReader, RepeatedFieldInTextFailsButMapKeepsLast) {
  // Parsing into a value keeps one entry per key, so the repetition can be reported only when
  // starting from text.
  auto dup = read_json_text<Item>(R"({"path":"a","size":1,"path":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `path`");
  // A repeated key that is not a field of the record is ignored like any unknown key.
  EXPECT_TRUE(read_json_text<Item>(R"({"path":"a","size":1,"zz":1,"zz":2})"));
  auto map = read_json_text<Item>(R"({"path":"a","size":1,"extra":{"k":"1","k":"2"}})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->extra.at("k"), "2");
  // Without the text path (a parsed value), the last value wins as in any JSON value.
  auto value = get_as<Item>(Json::parse(R"({"path":"a","size":1,"path":"b"})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->path, "b");
  EXPECT_FALSE(read_json_text<Item>(R"({"path":"a","size":1} x)"));
}

TEST(RecordReader, UnitEnums) {
  static constexpr std::string_view kNames[] = {"lf", "crlf", "cr"};
  // The result is the index into kNames. A variant may also be written as an object with that
  // single key and a null value, so {"cr":null} gives 2; case must match.
  EXPECT_EQ(*read_unit_enum(Json("crlf"), kNames), 1u);
  EXPECT_EQ(*read_unit_enum(Json::parse(R"({"cr":null})"), kNames), 2u);
  EXPECT_EQ(read_unit_enum(Json("CRLF"), kNames).error(),
            "unknown variant `CRLF`, expected one of `lf`, `crlf`, `cr`");
  EXPECT_EQ(read_unit_enum(Json(1), kNames).error(),
            "invalid type: integer `1`, expected string or map");
  EXPECT_FALSE(read_unit_enum(Json::parse(R"({"cr":1})"), kNames));
  EXPECT_FALSE(read_unit_enum(Json::parse(R"({"cr":null,"lf":null})"), kNames));
}

TEST(RecordReader, FixedArrays) {
  using Rect = std::array<double, 4>;
  // Integers are accepted as doubles, but the string "4" below is not converted.
  EXPECT_TRUE(get_as<Rect>(Json::parse("[1,2.5,3,4]")));
  EXPECT_EQ(get_as<Rect>(Json::parse("[1,2,3]")).error(),
            "invalid length 3, expected an array of length 4");
  EXPECT_EQ(get_as<Rect>(Json::parse("[1,2,3,4,5]")).error(),
            "invalid length 5, expected fewer elements in array");
  EXPECT_FALSE(get_as<Rect>(Json::parse("[1,2,3,\"4\"]")));
}

}  // namespace
}  // namespace kl::sj
