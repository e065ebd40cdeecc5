// Which window may call which of the shell's own plug-in commands ("plugin:<plugin>|<cmd>").
// Application commands (every other name) are open to every window.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kl::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";
// A scheme URL's UTF-8 text answer handed to the page whole, as one string in the call's reply:
// the view's own loader reads a scheme's body 8 KiB per round of the main loop, which for texts
// of many megabytes costs more than everything else on the way to the screen.
inline constexpr std::string_view kSchemeTextCommand = "plugin:scheme|text";

// Glob over a window label: "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// True when `command` is an application command, or a plug-in command granted to `label`.
bool command_allowed(std::string_view command, std::string_view label);

// The number of plug-in command keys in the allowed table.
std::size_t allowed_command_count();

// The page's own path for calls whose long text comes as the body of a POST instead of inside
// the JSON message (which both main threads would have to write and read).
inline constexpr std::string_view kBodyCallPath = "/.ipc/call";

// The text argument that a request body fills for `command`, or nullopt when the command takes
// its arguments from the message only: the commands that carry a whole document's text (a
// save, a copy written to disk, a tab's text parked in the back end).
std::optional<std::string_view> body_argument_of(std::string_view command);

}  // namespace kl::shell
