// The flat JSON tree: the same values, key order and error texts as nlohmann::json::parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/engine/diagram/json_tree.hpp"

namespace kl {
namespace {

using json = nlohmann::json;

// The tree written back as compact JSON, members in the tree's order.
void dump(JsonRef v, json& out) {
  if (v.is_null()) {
    out = nullptr;
  } else if (v.is_bool()) {
    out = v.boolean();
  } else if (v.is_number()) {
    // Numbers come back as doubles even where the document had an integer. The comparison still
    // works because nlohmann compares integers and floats by value.
    out = v.number();
  } else if (v.is_string()) {
    out = std::string(v.str());
  } else if (v.is_array()) {
    out = json::array();
    // emplace_back appends a null and returns a reference to it. The recursion fills that element
    // before the next one is added, so growth of the array cannot invalidate a reference still in
    // use.
    for (std::size_t i = 0; i < v.size(); ++i) dump(v.at(i), out.emplace_back());
  } else if (v.is_object()) {
    out = json::object();
    // Indexing with a new key inserts a null member for the recursion to fill.
    for (std::size_t i = 0; i < v.size(); ++i) dump(v.at(i), out[std::string(v.key_at(i))]);
  }
}

// Returns the keys in the tree's own order, which a dump into nlohmann's sorted object could not
// show.
std::vector<std::string> keys_of(JsonRef v) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.emplace_back(v.key_at(i));
  return out;
}

TEST(JsonTree, ValuesAndLookups) {
  auto tree = parse_json_tree(
      R"({"b":1,"a":{"x":[1,-2,3.5,"s\u00e9",null,true,{"k":"v"}]},"":2,"\u00ff":3,"z":18446744073709551615})");
  ASSERT_TRUE(tree) << tree.error();
  const JsonRef root = tree->root();
  EXPECT_TRUE(root.is_object());
  EXPECT_EQ(keys_of(root), (std::vector<std::string>{"", "a", "b", "z", "\u00ff"}));
  const JsonRef x = root.at_pointer("/a/x");
  ASSERT_TRUE(x.is_array());
  EXPECT_EQ(x.size(), 7u);
  EXPECT_EQ(x.at(1).number(), -2);
  EXPECT_EQ(x.at(2).number(), 3.5);
  EXPECT_EQ(x.at(3).str(), "s\u00e9");
  EXPECT_TRUE(x.at(4).is_null());
  EXPECT_TRUE(x.at(5).is_bool());
  EXPECT_TRUE(x.at(5).boolean());
  EXPECT_EQ(x.at(6).find("k").str(), "v");
  // An index past the end gives a reference that tests false instead of failing, just as a missing
  // key does.
  EXPECT_FALSE(x.at(7));
  // This is the largest unsigned 64-bit integer. A double cannot hold it exactly, so both sides
  // are rounded to the same value.
  EXPECT_EQ(root.find("z").number(), 18446744073709551615.0);
  EXPECT_EQ(root.find("").number(), 2);
  EXPECT_FALSE(root.find("c"));
  EXPECT_FALSE(root.at_pointer("/b/c"));  // a step through a number names nothing
  EXPECT_FALSE(x.find("k"));              // arrays have no members
  EXPECT_EQ(root.find("b").str(), "");    // a number read as text is empty
  EXPECT_EQ(root.find("a").number(), 0);  // an object read as a number is 0
}

TEST(JsonTree, LastOfRepeatedKeysStays) {
  auto tree = parse_json_tree(R"({"k":1,"j":0,"k":{"n":2},"k":3})");
  ASSERT_TRUE(tree);
  // The repeated key takes one place, and its earlier values, the object included, cannot be
  // reached.
  EXPECT_EQ(keys_of(tree->root()), (std::vector<std::string>{"j", "k"}));
  EXPECT_EQ(tree->root().find("k").number(), 3);
  EXPECT_EQ(json::parse(R"({"k":1,"j":0,"k":{"n":2},"k":3})")["k"], 3);
}

TEST(JsonTree, MatchesNlohmannOnDocuments) {
  for (const char* doc :
       {R"([])", R"({})", R"("x")", R"(1e3)", R"([{"b":[],"a":{}},[[true]],-0.0])",
        R"({"\u0000":1,"a\"b":"\ud83d\ude00","é":[false]})"}) {
    auto tree = parse_json_tree(doc);
    ASSERT_TRUE(tree) << doc;
    // Starts as null and is overwritten by dump according to the kind of the root, which may also
    // be a plain string or number.
    json ours;
    dump(tree->root(), ours);
    EXPECT_EQ(ours, json::parse(doc)) << doc;  // numbers compare by value
  }
}

TEST(JsonTree, ErrorsAreNlohmannsTexts) {
  // The texts are std::string so that the raw 0xff byte and the empty document pass with their
  // exact length.
  for (const std::string& doc :
       {std::string(""), std::string("{"), std::string("[1,]"), std::string("{\"a\" 1}"),
        std::string("tru"), std::string("1e400"), std::string("[1] 2"), std::string("\"\xff\""),
        std::string("\"\\ud800\""), std::string("{\"a\":1}}"), std::string("\"a\nb\"")}) {
    auto tree = parse_json_tree(doc);
    ASSERT_FALSE(tree) << doc;
    std::string want;
    try {
      json parsed = json::parse(doc);
      ADD_FAILURE() << parsed.dump();
    } catch (const json::exception& e) {
      want = e.what();
    }
    EXPECT_EQ(tree.error(), want) << doc;
    // If nlohmann accepted the document, `want` would stay empty. This check keeps an empty text
    // on both sides from passing as a match.
    EXPECT_FALSE(want.empty()) << doc;
  }
}

}  // namespace
}  // namespace kl
