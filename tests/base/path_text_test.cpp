// Paths whose bytes are not UTF-8 cross to the pages in an escaped form and come back whole.
#include "base/path_text.hpp"

#include <gtest/gtest.h>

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
