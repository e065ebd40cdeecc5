/*
 * Decides whether a window, known by its label, may run a command, and names the argument that a
 * request body may fill. A plug-in command is looked up in a table built on first use and only
 * read afterwards, and the caller's label is then tried against the glob patterns granted for it.
 * A plug-in command without an entry is refused, so a new one needs a grant here as well as its
 * handling in the shell.
 */
#include "platform/shell/permissions.hpp"

#include <initializer_list>
#include <map>
#include <string>

namespace kl::shell {

// For pattern a*bc and label abbc, the star first takes nothing and b matches, but c then meets
// the second b. The star is widened to take the first b, and bc matches the rest.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last star.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a star in the pattern stays a wildcard even where
    // the label itself holds a star.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Retry from just after the star with one more label character given to it. Going back to
      // the latest star is enough, as an earlier one gains nothing by taking more.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The whole pattern must be used up: popout-* accepts popout- with nothing after it, but main
  // does not accept mai.
  return p == pattern.size();
}

namespace {

using Patterns = std::vector<std::string_view>;
// command key -> grant entries, each with its window patterns (all local context).
using Table = std::map<std::string, std::vector<Patterns>, std::less<>>;

// These vectors are filled during static initialisation, so the table must not be asked for from
// another file's static initialiser.
const Patterns kPages = {"main", "popout-*"};
const Patterns kAll = {"main", "popout-*", "snapbar"};
const Patterns kPopouts = {"popout-*"};

void grant(Table& t, std::string_view plugin, std::initializer_list<std::string_view> cmds,
           std::initializer_list<Patterns> entries) {
  for (auto c : cmds) {
    // Entries are appended, so granting a key again widens its access instead of replacing it.
    auto& v = t[std::string(kPluginPrefix) + std::string(plugin) + "|" + std::string(c)];
    v.insert(v.end(), entries.begin(), entries.end());
  }
}

const Table& allowed_table() {
  static const Table table = [] {
    Table t;
    grant(t, "app",
          {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
           "supports_multiple_windows", "version", "shell_version"},
          {kAll});
    grant(t, "dialog", {"message", "open", "save"}, {kPages});
    // One matching entry is enough, so kAll here lets snapbar in although kPages does not.
    grant(t, "event", {"emit", "emit_to", "listen", "unlisten"}, {kPages, kAll});
    grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {kAll});
    grant(t, "menu",
          {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
           "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
           "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
           "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
           "set_text", "text"},
          {kAll});
    grant(t, "path",
          {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
           "resolve_directory"},
          {kAll});
    grant(t, "resources", {"close"}, {kAll});
    grant(t, "scheme", {"text"}, {kPages});
    grant(t, "speech", {"speak", "control"}, {kPages});
    grant(t, "webview", {"recheck_pointer"}, {kPages});
    grant(t, "tray",
          {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
           "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
           "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
          {kAll});
    grant(t, "webview",
          {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
          {kAll});
    grant(t, "window",
          {"activity_name", "available_monitors", "current_monitor", "cursor_position",
           "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
           "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
           "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
           "is_visible", "monitor_from_point", "outer_position", "outer_size",
           "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme",
           "title"},
          {kAll});
    grant(t, "window", {"get_all_windows"}, {kPages, kAll});
    grant(t, "window", {"minimize", "set_always_on_top", "set_theme", "set_title"}, {kPages});
    grant(t, "window", {"destroy"}, {kPopouts});
    return t;
  }();
  return table;
}

}  // namespace

bool command_allowed(std::string_view command, std::string_view label) {
  if (!command.starts_with(kPluginPrefix)) return true;
  const auto& t = allowed_table();
  // The table's std::less<> comparator lets find take the string_view without building a
  // std::string.
  auto it = t.find(command);
  if (it == t.end()) return false;
  for (const auto& entry : it->second) {
    for (auto pat : entry) {
      if (label_matches(pat, label)) return true;
    }
  }
  return false;
}

std::size_t allowed_command_count() { return allowed_table().size(); }

// The name returned must equal the bodyKey the page script uses, since a 501 fallback sends the
// text under that key.
std::optional<std::string_view> body_argument_of(std::string_view command) {
  if (command == "clip_export" || command == "save_text_as" || command == "sync_tab_content")
    return std::string_view("content");
  return std::nullopt;
}

}  // namespace kl::shell
