/*
 * Checks how a URL is split into scheme and path for the program's own pages. Only a lower-case
 * scheme of letters followed by ://localhost/ is accepted here.
 */
#include <gtest/gtest.h>

#include "platform/shell/scheme.hpp"

using namespace kl::shell;

TEST(SchemeRequestOfUrl, TakesOnlyTheProgramsOwnLocalhostForm) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* path;
  };
  // Query and fragment are cut from the path but stay in uri. The host must end at the slash, so
  // localhostx fails.
  const Case cases[] = {
      {"tl://localhost/text/0123abcd", true, "tl", "/text/0123abcd"},
      {"tl://localhost/text/0123abcd?x=1#y", true, "tl", "/text/0123abcd"},
      {"tl://localhost/", true, "tl", "/"},
      {"tl://localhostx/text/1", false, "", ""},
      {"tl://evil.example/text/1", false, "", ""},
      {"TL://localhost/text/1", false, "", ""},
      {"://localhost/text/1", false, "", ""},
      {"t-l://localhost/text/1", false, "", ""},
      {"tl:/localhost/text/1", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = scheme_request_of_url(c.url, "main");
    ASSERT_EQ(r.has_value(), c.ok);
    // A refused URL yields no request to inspect.
    if (!c.ok) continue;
    EXPECT_EQ(r->scheme, c.scheme);
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->uri, c.url);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->window_label, "main");
  }
}
