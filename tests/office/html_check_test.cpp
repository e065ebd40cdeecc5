// The checker itself: it must refuse what escaping would have prevented.
#include <gtest/gtest.h>

#include "office/html_check.hpp"

namespace kl::testing {
namespace {

TEST(OfficeHtmlCheck, ReadsNamesAndRefusesLooseMarkup) {
  struct Case {
    std::string_view html;
    bool ok;
  };
  // Each refused case breaks one rule. "src=x" fails because the two characters after the name are
  // not an equals sign and a double quote, and "a>b" fails although its quotes are correct,
  // because a value may not hold markup characters.
  const Case cases[] = {
      {R"(<div class="tl-doc"><p>a &amp; b &lt;c&gt; &quot;d&quot; &#39;</p><br></div>)", true},
      {R"(<img class="tl-doc-img" src="http://tl.localhost/doc/d1/res/a.png" alt="">)", true},
      {"<p>a & b</p>", false},
      {"<p>a > b</p>", false},
      {"<p>say \"hi\"</p>", false},
      {"<p><script>x</script></p>", true},  // well formed: the vocabulary check refuses it
      {R"(<img src=x onerror=alert(1)>)", false},
      {R"(<p title="a>b">x</p>)", false},
      {"<P>x</P>", false},
      {"<p>&nbsp;</p>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_office_html(c.html).has_value(), c.ok) << c.html;
  auto names = scan_office_html(R"(<div class="x"><p data-page="1"><script></script></p></div>)");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->tags, (std::set<std::string>{"div", "p", "script"}));
  EXPECT_EQ(names->attrs, (std::set<std::string>{"class", "data-page"}));
  // script is the only name outside the DOCX vocabulary, and it is listed once although it was
  // both opened and closed. The trailing space belongs to the expected text.
  EXPECT_EQ(names_outside(*names, docx_vocabulary()), "<script> ");
}

}  // namespace
}  // namespace kl::testing
