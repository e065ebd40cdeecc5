/*
 * Runs one table through both escaping functions, and shows with the "<kept>" prefix that the
 * appending form leaves what the output string already holds unescaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/markup.hpp"

namespace kl {
namespace {

TEST(Markup, EscapesTheFiveCharactersAndCopiesTheRest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain 中文", "plain 中文"},
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"&", "&amp;"},
      {"tail<", "tail&lt;"},
      {">head", "&gt;head"},
      {"&&", "&amp;&amp;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
    std::string out = "<kept>";
    append_xml_escaped(out, c.in);
    EXPECT_EQ(out, std::string("<kept>") + c.out) << c.in;
  }
}

}  // namespace
}  // namespace kl
