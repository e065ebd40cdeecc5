// ProcessOn documents: the canvas rules, shapes and connectors, colours and fonts, the path
// actions, and the coordinate expressions.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/engine/diagram/processon_reader.hpp"

namespace kl {
namespace {

using json = nlohmann::json;

// Wraps the text as bytes without copying. The span is used only during the call, so a temporary
// string is fine.
ReaderResult<std::vector<SvgPage>> parse(const std::string& text) {
  return parse_processon(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The smallest shape that draws something: a position and a size, with no path, text or colours.
const char* kBox = R"({"props":{"x":10,"y":20,"w":100,"h":40}})";

// Expressions are worked out with w = 100 and h = 40, so "Math.max(w,h)*0.5" is 100 x 0.5 = 50.
// Anything outside the small grammar yields no value instead of a guess.
TEST(ProcessOn, EvalCoordTable) {
  struct Case {
    json value;
    std::optional<double> want;
  };
  // Halves round away from zero, so round(-2.5) is -3, where JavaScript's Math.round gives -2. An
  // index after w is accepted and ignored, null counts as 0, and a blank may stand for the dot
  // after "Math". Exponents, a leading plus, capital W and line breaks are refused, and a division
  // by zero has no value rather than an infinite one.
  const std::vector<Case> cases = {
      {"w/2", 50},
      {"Math.max(w,h)*0.5", 50},
      {"2*-3", -6},
      {"-w/4+1", -24},
      {"min(w, h, 7)", 7},
      {"round(2.5)", 3},
      {"round(-2.5)", -3},
      {"w[3]", 100},
      {"Math min(h,w)", 40},
      {".5*w", 50},
      {12, 12},
      {nullptr, 0},
      {"5.", 5},
      {"width - height", 60},
      {"abs(-3)+floor(1.5)+ceil(1.2)", 6},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"(w", std::nullopt},
      {"w)", std::nullopt},
      {"(w, w)", std::nullopt},
      {"w h", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"W", std::nullopt},
      {"math.min(1,2)", std::nullopt},
      {"Math.PI", std::nullopt},
      {"Math.min.x(1)", std::nullopt},
      {"min()", std::nullopt},
      {"sqrt(4)", std::nullopt},
      {"+w", std::nullopt},
      {"w/0", std::nullopt},
      {"w[]", std::nullopt},
      {"w[-1]", std::nullopt},
      {"w\n", std::nullopt},
      {"w×2", std::nullopt},
      {true, std::nullopt},
      {json::array(), std::nullopt},
      {json::object(), std::nullopt},
      {"x[1]", std::nullopt},
      {"w[99999999999999999999]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_coord(100, 40, c.value), c.want) << c.value.dump();
  // Bounded: deep nesting and over-long expressions yield nothing instead of recursing.
  EXPECT_EQ(eval_coord(1, 1, std::string(100000, '(') + "w" + std::string(100000, ')')),
            std::nullopt);
  // A chain of minus signs needs no brackets to nest, so it must be bounded as well.
  EXPECT_EQ(eval_coord(1, 1, std::string(5000, '-') + "w"), std::nullopt);
  std::string deep = "w";
  for (int i = 0; i < 60; ++i) deep = "(" + deep + ")";
  // Sixty levels are still within the limit, so moderate nesting keeps working. Here w is 2.
  EXPECT_EQ(eval_coord(2, 1, deep), 2.0);
}

TEST(ProcessOn, CanvasRulesAndNames) {
  // The document is glued together from raw strings around kBox, so the closing braces at the end
  // must match the objects opened in the first piece.
  auto named = parse(std::string(R"({"diagram":{"name":"Flow","elements":{"elements":{"a":)") +
                     kBox + "}}}}");
  ASSERT_TRUE(named.has_value()) << named.error().message;
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ((*named)[0].name, "Flow");
  auto nameless = parse(std::string(R"({"diagram":{"elements":{"elements":{"a":)") + kBox + "}}}}");
  ASSERT_TRUE(nameless.has_value());
  // A single canvas without a name gets a fixed one, whereas entries of "pages" are numbered.
  EXPECT_EQ((*nameless)[0].name, "画布");
  // An empty single canvas lets the "pages" array decide; "diagrams" without usable canvases too.
  auto pages =
      parse(std::string(R"({"diagram":{"elements":{"elements":{}}},"diagrams":[{"elements":5}],
      "pages":[{"elements":{"a":)") +
            kBox + R"(}},{"elements":{"elements":{"b":)" + kBox + "}}}]}");
  ASSERT_TRUE(pages.has_value());
  // The two pages hold their shapes at different depths, directly under "elements" and one level
  // further down. Both forms are read.
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].name, "页 1");
  EXPECT_EQ((*pages)[1].name, "页 2");
  // The first canvas draws nothing: one page, still counted as the second.
  auto second = parse(
      std::string(R"({"pages":[{"elements":{"z":{"props":{"w":0,"h":0}}}},{"elements":{"a":)") +
      kBox + "}}]}");
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  // Numbers come from the position in the array and not from the count of pages kept, so dropping
  // an empty canvas does not rename the later ones.
  EXPECT_EQ((*second)[0].name, "页 2");
  auto bad = parse("{\"diagram\": [1,");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("JSON 解析失败：")) << bad.error().message;
  // The brackets are balanced, so only the depth can be at fault. The limit stops such input
  // before it can exhaust the stack.
  auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "JSON 解析失败：嵌套超过 512 层");
  auto none = parse(R"({"something":"else"})");
  // Valid JSON without a canvas is told apart from JSON that cannot be parsed.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "没有找到画布内容（结构不是 ProcessOn 导出格式）");
}

TEST(ProcessOn, ShapesPathsAndConnectors) {
  // The keys are written with "b" before "a" on purpose of the order check below: document order
  // and key order would give different drawings. Shape "a" has a path whose only action divides by
  // zero.
  const std::string doc = R"({"elements":{
    "b":{"props":{"x":10,"y":20,"w":100,"h":40},"textBlock":[{"text":" A "},{"text":" "},{"text":"B"}],
         "path":[{"actions":[{"action":"move","x":0,"y":0},{"action":"line","x":"w","y":"h/2"},{"action":"close"}]}],
         "fillStyle":{"color":5,"fillColor":"#ff0000"},"lineStyle":{"color":7,"lineColor":"#00ff00"},
         "fontStyle":{"size":"big","fontSize":16}},
    "a":{"props":{"x":0,"y":0,"w":10,"h":30},"path":[{"actions":[{"action":"line","x":"w/0","y":0}]}]},
    "c":{"props":{"x":0,"y":0,"w":0,"h":0}},
    "e1":{"from":{"id":"b"},"to":{"x":300,"y":50},"lineStyle":{"endArrowStyle":"solidArrow"},
          "points":[{"x":200,"y":40}]},
    "e2":{"from":{"id":"c","x":1,"y":2},"to":{"id":"nowhere","x":3,"y":4},"lineStyle":{"endArrowStyle":"none"}},
    "e3":{"to":{"x":1,"y":1},"props":{"x":0,"y":0,"w":10,"h":10}}
  }})";
  auto pages = parse(doc);
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  const std::string& svg = (*pages)[0].svg;
  // Key "a" before "b": the rounded rectangle of a (its path dropped) comes first.
  const auto a_at = svg.find("rx=");
  // The path actions are evaluated with the shape's own size: "w" is 100 and "h/2" is 20, and
  // close becomes Z.
  const auto b_at = svg.find("M 0 0 L 100 20 Z");
  // Must be checked before the comparison: a missing path would give npos, the largest value, and
  // the order check would then pass for the wrong reason.
  EXPECT_NE(b_at, std::string::npos) << svg;
  EXPECT_LT(a_at, b_at) << svg;
  // For the fill, a number in "color" is passed over and fillColor is used. The line colour
  // follows another rule, checked next.
  EXPECT_NE(svg.find("#ff0000"), std::string::npos);
  EXPECT_EQ(svg.find("#00ff00"), std::string::npos);  // a number in color wins over lineColor
  // The default line colour, which stands in for the number in "color".
  EXPECT_NE(svg.find("#595959"), std::string::npos);
  // Text blocks are trimmed and blank ones dropped, and the remaining lines are listed separately.
  EXPECT_EQ((*pages)[0].texts, (std::vector<std::string>{"A", "B"}));
}

TEST(ProcessOn, LabelAndColourHelpers) {
  // The tree is a local that lives until the helper has returned, as the reference passed to it
  // points into the tree. A parse failure yields a text that none of the expected values equals.
  auto text_of = [](const char* doc) {
    auto tree = parse_json_tree(doc);
    return tree ? processon_text(tree->root()) : "parse failed";
  };
  auto line_of = [](const char* doc) {
    auto tree = parse_json_tree(doc);
    return tree ? processon_line_color(tree->root()) : "parse failed";
  };
  // A text that is not a string is skipped, and the remaining blocks are joined with a line break.
  EXPECT_EQ(text_of(R"({"textBlock":[{"text":" A "},{"text":" "},{"text":"B"},{"text":3}]})"),
            "A\nB");
  EXPECT_EQ(text_of(R"({"textBlock":"x"})"), "");
  EXPECT_EQ(line_of(R"({"lineStyle":{"lineColor":"#123"}})"), "#123");
  // An empty string in "color" is still a string and is returned as it is, not replaced by the
  // default.
  EXPECT_EQ(line_of(R"({"lineStyle":{"color":""}})"), "");
  // lineColor is used only when "color" is absent. A "color" of the wrong type gives the default.
  EXPECT_EQ(line_of(R"({"lineStyle":{"color":1,"lineColor":"#123"}})"), "#595959");
}

}  // namespace
}  // namespace kl
