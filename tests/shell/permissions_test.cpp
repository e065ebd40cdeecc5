/*
 * Checks which window may call which command, and which commands accept a request body. Plug-in
 * commands, those named plugin:group|name, are decided by the calling window's label, with
 * patterns such as popout-* covering a family of windows. Other names pass this stage whatever the
 * label.
 */
#include <gtest/gtest.h>

#include "platform/shell/permissions.hpp"

using namespace kl::shell;

// Adding or removing a plug-in command fails here until the number is changed too. Swapping one
// for another keeps the count, so the cases below matter as well.
TEST(Permissions, TableHas105PluginCommands) { EXPECT_EQ(allowed_command_count(), 105u); }

TEST(Permissions, ByWindowLabel) {
  struct Case {
    const char* cmd;
    const char* label;
    bool allowed;
  };
  // No window's rights simply contain another's: popouts may destroy themselves, main may not.
  // "popout-" is allowed since the star also matches nothing, but "popout" lacks the dash. Within
  // one plug-in, commands differ too: main may use message but not ask or confirm. An unlisted
  // plug-in command is refused.
  const Case cases[] = {
      {"plugin:dialog|open", "snapbar", false},
      {"plugin:window|set_title", "snapbar", false},
      {"plugin:window|minimize", "snapbar", false},
      {"plugin:window|start_dragging", "snapbar", true},
      {"plugin:event|listen", "snapbar", true},
      {"plugin:window|get_all_windows", "snapbar", true},
      {"plugin:window|destroy", "popout-3f2a", true},
      {"plugin:window|destroy", "popout-", true},
      {"plugin:window|destroy", "main", false},
      {"plugin:window|destroy", "popout", false},
      {"plugin:window|set_title", "main", true},
      {"plugin:window|set_theme", "main", true},
      {"plugin:window|set_always_on_top", "main", true},
      {"plugin:window|minimize", "main", true},
      {"plugin:window|get_all_windows", "main", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:dialog|save", "popout-1", true},
      {"plugin:dialog|message", "main", true},
      {"plugin:dialog|ask", "main", false},
      {"plugin:dialog|confirm", "main", false},
      {"plugin:window|title", "preview", false},
      {"plugin:nothing|here", "main", false},
      {"plugin:scheme|text", "main", true},
      {"plugin:scheme|text", "popout-2", true},
      {"plugin:scheme|text", "snapbar", false},
      {"plugin:speech|speak", "main", true},
      {"plugin:speech|control", "popout-2", true},
      {"plugin:speech|speak", "snapbar", false},
      {"plugin:webview|recheck_pointer", "main", true},
      {"plugin:webview|recheck_pointer", "popout-2", true},
      {"plugin:webview|recheck_pointer", "snapbar", false},
      {"reader_open_document", "preview", true},
      {"app_info", "snapbar", true},
      {"no_such_command", "main", true},  // the dispatcher refuses it, not the tables
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(c.cmd, c.label), c.allowed) << c.cmd << " from " << c.label;
  }
}

// A star stands for any run of characters, even an empty one, and the whole label must match. In
// aXXbYYc the stars take XX and YY; without the final c there is no match, and main does not match
// main2 as a prefix.
TEST(Permissions, Glob) {
  EXPECT_TRUE(label_matches("popout-*", "popout-abc"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(label_matches("a*b*c", "aXXbYY"));
  EXPECT_FALSE(label_matches("main", "main2"));
}

// Only the commands that carry a whole document's text take it as a request body, always into
// their `content` argument; every other command, plug-in commands included, is refused the body.
TEST(Permissions, CommandsThatTakeARequestBody) {
  struct Case {
    const char* cmd;
    const char* argument;  // nullptr: no body
  };
  // Names must match exactly: Save_text_as, with a capital, gets no body, nor does the empty name.
  const Case cases[] = {
      {"save_text_as", "content"},   {"clip_export", "content"},     {"sync_tab_content", "content"},
      {"take_tab_content", nullptr}, {"peek_tab_content", nullptr},  {"save_settings", nullptr},
      {"probe_search", nullptr},     {"plugin:scheme|text", nullptr}, {"", nullptr},
      {"Save_text_as", nullptr},
  };
  for (const auto& c : cases) {
    auto arg = body_argument_of(c.cmd);
    if (c.argument) {
      ASSERT_TRUE(arg) << c.cmd;
      EXPECT_EQ(*arg, c.argument) << c.cmd;
    } else {
      EXPECT_FALSE(arg) << c.cmd;
    }
  }
}
