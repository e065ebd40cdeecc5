// Paths whose bytes are not UTF-8 cross to the pages in an escaped form and come back whole.
#include "base/path_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace kl {
namespace {

TEST(PathText, EscapesOnlyWhatIsNotUtf8AndComesBackWhole) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"/home/u/中文 100%.txt", "/home/u/中文 100%.txt"},  // UTF-8 crosses as it is
      {"/d/\xE5\x90\x8D\xFF.txt", "file:///d/名%FF.txt"},
      {"/d/\xFF%41.txt", "file:///d/%FF%2541.txt"},          // "%" escaped once escaping
      {"/d/\xC3.txt", "file:///d/%C3.txt"},                   // a cut sequence
      {"/d/\xED\xA0\x80.txt", "file:///d/%ED%A0%80.txt"},     // an encoded surrogate
      {"file://x", "file://file://x"},                        // a relative name that looks escaped
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_text(c.bytes), c.text) << c.text;
    EXPECT_EQ(path_from_text(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(path_display_text("file:///d/名%FF.txt"), "/d/名\xEF\xBF\xBD.txt");
  // Every byte value survives the round trip.
  std::string all = "/";
  for (int b = 1; b < 256; ++b)
    if (b != '/') all += static_cast<char>(b);
  EXPECT_EQ(path_from_text(path_to_text(all)), all);
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// JSON from a command line holds a file name's bytes raw: those strings become escaped path
// texts, everything else stays byte for byte.
TEST(PathText, JsonStringsThatAreNotUtf8BecomeEscapedPaths) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {R"({"path":"/d/名.txt"})", std::nullopt},  // UTF-8 text is left alone
      {"{\"path\":\"/d/caf\xE9.txt\"}", R"({"path":"file:///d/caf%E9.txt"})"},
      {"{\"path\":\"/d/\\u540d\xFF 100%.txt\",\"n\":1}",
       R"({"path":"file:///d/名%FF 100%25.txt","n":1})"},
      {"[\"a\\\"b\xE9\\\\\",\"ok\"]", R"(["file://a\"b%E9\\","ok"])"},  // escapes decoded first
      {"{\"path\":\"\\uD83D\\uDE00\xE9\"}", "{\"path\":\"file://\xF0\x9F\x98\x80%E9\"}"},
      {"{\"path\":\"\xE9\\x\"}", std::nullopt},      // a bad escape: the parser refuses it
      {"{\"path\":\"\xE9\\uDC00\"}", std::nullopt},  // a lone surrogate likewise
      {"{\"path\":\"\xE9\n\"}", std::nullopt},       // a raw line break likewise
      {"{\"path\":\"\xE9", std::nullopt},            // never closed
      {"{\"p\":1}\xE9", std::nullopt},               // outside any string
  };
  for (const auto& c : cases) {
    auto r = escape_non_utf8_json_strings(c.in);
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
    if (!r) continue;
    EXPECT_EQ(r->text, *c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(r->text)) << c.in;
  }
  // Every byte value in a raw string comes back through the escaped path text.
  std::string raw = "/";
  for (int b = 0x80; b < 256; ++b) raw += static_cast<char>(b);
  auto r = escape_non_utf8_json_strings("[\"" + raw + "\"]");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->escaped.size(), 1u);
  const auto parsed = nlohmann::json::parse(r->text);
  EXPECT_EQ(parsed[0].get<std::string>(), r->escaped[0]);
  EXPECT_EQ(path_from_text(r->escaped[0]), raw);
}

}  // namespace
}  // namespace kl
