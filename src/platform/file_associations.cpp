/*
 * Registers the program as a text file handler by writing a desktop entry and adding its name to
 * the user's mimeapps.list, and undoes both. current_assoc_places finds the folders and the
 * program path that the other functions work from. Registering builds the entry with
 * desktop_exec_quote, and reading the status reverses that with desktop_exec_program, so the two
 * must stay in step. The list is edited as text by mimeapps_with_entry, which is used for both
 * adding and removing. After either change the desktop's cache is refreshed in the background.
 */
#include "platform/file_associations.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/exe_path.hpp"
#include "base/file_helpers.hpp"
#include "base/utf8.hpp"

// POSIX leaves this declaration to the program; it passes our environment on to the spawned
// process.
extern char** environ;

namespace kl {

namespace {

// shared-mime-info has no type of its own for .ini: desktops see such files as text/plain.
constexpr std::array<std::string_view, 9> kMimeOfExtension = {
    "text/plain", "text/markdown",    "text/markdown",      "text/csv",          "text/x-log",
    "text/plain", "application/json", "application/x-yaml", "application/x-yaml"};

constexpr std::size_t kMaxExecBytes = 4096;
// Limits both the desktop entry and mimeapps.list; a file of exactly this size is still read.
constexpr std::uintmax_t kMaxListBytes = 1024 * 1024;

// A file we read for ourselves, bounded; none when missing, unreadable or too large.
std::optional<std::string> read_small_file(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec || size > kMaxListBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string write_error(const std::filesystem::path& p, int code) {
  return fmt::format("写入文件关联失败：{}（错误码 {}）", p.string(), code);
}
std::string delete_error(const std::filesystem::path& p, int code) {
  return fmt::format("删除文件关联失败：{}（错误码 {}）", p.string(), code);
}

// Creates missing parent folders first, since a new user account may not have them. A failure
// there names the folder in the message, a failed write names the file.
std::expected<void, std::string> write_file(const std::filesystem::path& p, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return std::unexpected(write_error(p.parent_path(), ec.value()));
  if (auto w = write_atomic(p, text); !w) return std::unexpected(write_error(p, w.error().value()));
  return {};
}

// update-desktop-database refreshes the desktop's MIME cache of the folder when the program is
// installed; it runs on its own and is not waited for.
void refresh_desktop_database(const std::filesystem::path& dir) {
  const std::string prog = "update-desktop-database";
  const std::string folder = dir.string();
  // argv only points into prog and folder, so both strings must live until posix_spawnp returns.
  std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("-q"),
                          const_cast<char*>(folder.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input, output and error go to /dev/null, so the tool neither reads from nor prints to
  // our terminal.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // A failed spawn, such as when the tool is not installed, is ignored: the refresh does not
  // affect the result of registering.
  if (rc != 0) return;
  // Something must wait for the child or it would stay a zombie until we exit. A detached thread
  // does so without blocking the caller, and retries when a signal interrupts the wait. pid is
  // captured by value because this function returns first.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Returns a view into the caller's text. Dropping a trailing carriage return lets headers and keys
// match in files with CRLF line ends.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

// Keeps the first occurrence of each type, so the nine extensions give six types, with text/plain
// first.
std::vector<std::string> assoc_mime_types() {
  std::vector<std::string> out;
  for (auto t : kMimeOfExtension)
    if (std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
  return out;
}

// HOME is needed only when one of the two XDG variables is unset or not absolute. An unknown
// program path does not fail here: exe_path stays empty, and registering or unregistering then
// refuses.
std::optional<FileAssocPlaces> current_assoc_places() {
  FileAssocPlaces p;
  const char* home = std::getenv("HOME");
  auto from_env = [&](const char* name,
                      const char* fallback) -> std::optional<std::filesystem::path> {
    const char* v = std::getenv(name);
    if (v && *v == '/') return std::filesystem::path(v);  // relative values are ignored
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / fallback;
  };
  auto data = from_env("XDG_DATA_HOME", ".local/share");
  auto config = from_env("XDG_CONFIG_HOME", ".config");
  if (!data || !config) return std::nullopt;
  p.data_home = *data;
  p.config_home = *config;
  if (auto exe = current_exe_path()) p.exe_path = utf8_lossy(exe->string());
  return p;
}

// Works in two passes, quoting first and string escapes second, so a backslash is escaped twice.
// The path /opt/a$b becomes "/opt/a\$b" after the first pass and "/opt/a\\$b" after the second; a
// single backslash ends up as four.
std::string desktop_exec_quote(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The string escapes apply on top of the quoting.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Undoes the two passes of desktop_exec_quote in reverse order. For "/opt/a\\$b" %f the first loop
// gives "/opt/a\$b" %f, and the second returns /opt/a$b, ignoring what follows the closing
// quotation mark.
std::optional<std::string> desktop_exec_program(std::string_view value) {
  if (value.size() > kMaxExecBytes) return std::nullopt;
  std::string s;  // the string escapes undone
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      s.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's':
        s.push_back(' ');
        break;
      case 'n':
        s.push_back('\n');
        break;
      case 't':
        s.push_back('\t');
        break;
      case 'r':
        s.push_back('\r');
        break;
      case '\\':
        s.push_back('\\');
        break;
      // An unknown escape keeps both its characters, so the quoting pass below can still see
      // sequences such as \$ that were written with one backslash.
      default:
        s.push_back('\\');
        s.push_back(value[i]);
    }
  }
  const std::string_view t = trim_utf8_white_space(s);
  if (t.empty() || t.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') return out;
    // Inside the quotes a backslash escapes only these four characters; before anything else it is
    // an ordinary character.
    if (c == '\\' && i + 1 < t.size()) {
      const char n = t[i + 1];
      if (n == '"' || n == '`' || n == '$' || n == '\\') {
        out.push_back(n);
        ++i;
        continue;
      }
    }
    // Skips the first of two percent signs so that one is kept; a single percent sign passes
    // through unchanged.
    if (c == '%' && i + 1 < t.size() && t[i + 1] == '%') ++i;
    out.push_back(c);
  }
  return std::nullopt;  // no closing quotation mark
}

// %f stays outside the quoted program because desktop_exec_quote would double its percent sign and
// stop it from being a field code. It stands for one file. NoDisplay keeps the entry out of menus
// while it can still be offered for its MIME types.
std::string assoc_desktop_entry(std::string_view exe) {
  std::string mime;
  for (const auto& t : assoc_mime_types()) mime += t + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrolane\n"
         "Comment=Open text, Markdown, CSV, log and configuration files without changing them\n"
         "Exec=" +
         desktop_exec_quote(exe) +
         " %f\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "Categories=Utility;TextTools;\n"
         "MimeType=" +
         mime + "\n";
}

// Edits the lines in place, then joins them again. Adding to text/plain=a.desktop; gives
// text/plain=a.desktop;kestrolane-text.desktop; and removing turns it back. Adding twice gives the
// same text as adding once.
std::string mimeapps_with_entry(std::string_view text, const std::vector<std::string>& types,
                                bool add) {
  const std::string item(kAssocDesktopFile);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto nl = text.find('\n', start);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Marks the types that already have a line in the section; the others get a new line when
  // adding.
  std::vector<bool> done(types.size(), false);
  bool in_section = false;
  std::optional<std::size_t> section_end;  // where lines for missing types go
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = trim_line(lines[i]);
    if (l.starts_with("[")) {
      // Remembers the header that follows the first matching section, so new lines can go in just
      // before it. It stays empty when the section is the last one or is absent.
      if (in_section && !section_end) section_end = i;
      in_section = l == "[Added Associations]";
      continue;
    }
    if (!in_section) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(trim_line(l.substr(0, eq)));
    const auto it = std::find(types.begin(), types.end(), key);
    if (it == types.end()) continue;
    done[it - types.begin()] = true;
    std::vector<std::string> items;
    std::string_view rest = l.substr(eq + 1);
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view v = trim_line(rest.substr(0, semi));
      // Our item is dropped in both modes and put back at the end when adding, so it cannot appear
      // twice. Other programs' items keep their order.
      if (!v.empty() && v != item) items.emplace_back(v);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    if (add) items.push_back(item);
    // No items are left, so the whole line has to go. It is marked rather than erased, because
    // erasing would shift the indexes that the loop and section_end rely on.
    if (items.empty()) {
      lines[i].clear();
      lines[i] += '\x01';  // removed below
      continue;
    }
    std::string joined = key + "=";
    for (const auto& v : items) joined += v + ";";
    lines[i] = joined;
  }
  std::vector<std::string> extra;
  if (add)
    for (std::size_t k = 0; k < types.size(); ++k)
      if (!done[k]) extra.push_back(types[k] + "=" + item + ";");
  std::string out;
  bool have_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // section_end counts lines of the original list, including marked ones, so this test must come
    // before they are skipped.
    if (section_end && i == *section_end)
      for (const auto& e : extra) out += e + "\n";
    if (lines[i] == "\x01") continue;
    if (trim_line(lines[i]) == "[Added Associations]") have_section = true;
    out += lines[i] + "\n";
  }
  // Handles a section that runs to the end of the text, where the lines are appended, and a
  // missing one, where the header is added first. A blank line separates the new header from
  // earlier content; empty input gets none.
  if (!extra.empty() && !section_end) {
    if (!have_section) {
      if (!out.empty() && out != "\n" && !out.ends_with("\n\n")) out += "\n";
      out += "[Added Associations]\n";
    }
    for (const auto& e : extra) out += e + "\n";
  }
  return out;
}

// A missing, unreadable or too large entry leaves registered_path empty, which counts as not
// registered. exe_path is filled in either way.
FileAssocStatus read_file_assoc_status(const FileAssocPlaces& places) {
  FileAssocStatus st;
  st.exe_path = places.exe_path;
  auto text = read_small_file(places.desktop_file());
  if (!text) return st;
  bool in_entry = false;
  for (std::size_t start = 0; start < text->size();) {
    const auto nl = text->find('\n', start);
    const auto end = nl == std::string::npos ? text->size() : nl;
    std::string_view line = trim_line(std::string_view(*text).substr(start, end - start));
    start = end + 1;
    if (line.starts_with("[")) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    // The prefix test also lets longer keys through; requiring an equals sign after the trimmed
    // rest rules them out. "Exec = x" is accepted, "ExecOther=x" is not.
    if (!in_entry || !line.starts_with("Exec")) continue;
    std::string_view rest = trim_line(line.substr(4));
    if (!rest.starts_with("=")) continue;
    // The first Exec line in the section decides, even when its value cannot be parsed and gives
    // none.
    st.registered_path = desktop_exec_program(trim_line(rest.substr(1)));
    break;
  }
  return st;
}

// Writes the entry before the list, so the list does not name a desktop file that is still to be
// written. Calling it again rewrites the entry with the current program path, which is how a moved
// program is updated.
std::expected<void, std::string> register_file_assoc(const FileAssocPlaces& places) {
  if (!places.exe_path) return std::unexpected(std::string("无法确定程序自身路径"));
  if (auto w = write_file(places.desktop_file(), assoc_desktop_entry(*places.exe_path)); !w)
    return w;
  const auto list = places.mimeapps_list();
  std::error_code ec;
  // Stays empty when there is no list yet; the result is then a new file holding just our section.
  std::string current;
  if (std::filesystem::exists(list, ec)) {
    auto text = read_small_file(list);
    // A list we cannot read whole is not rewritten: that would lose the user's other lines.
    if (!text) return std::unexpected(write_error(list, EIO));
    current = std::move(*text);
  }
  if (auto w = write_file(list, mimeapps_with_entry(current, assoc_mime_types(), true)); !w)
    return w;
  refresh_desktop_database(places.applications_dir());
  return {};
}

std::expected<void, std::string> unregister_file_assoc(const FileAssocPlaces& places) {
  if (!places.exe_path) return std::unexpected(std::string("无法确定程序自身路径"));
  std::error_code ec;
  // remove returns false without an error when the file is already gone, so unregistering twice
  // succeeds.
  if (!std::filesystem::remove(places.desktop_file(), ec) && ec &&
      ec != std::errc::no_such_file_or_directory)
    return std::unexpected(delete_error(places.desktop_file(), ec.value()));
  const auto list = places.mimeapps_list();
  if (std::filesystem::exists(list, ec)) {
    auto text = read_small_file(list);
    if (!text) return std::unexpected(delete_error(list, EIO));
    std::string updated = mimeapps_with_entry(*text, assoc_mime_types(), false);
    // The list is written only if the text changed. A failed write is reported with the delete
    // message and EIO in place of its own error.
    if (updated != *text)
      if (auto w = write_file(list, updated); !w) return std::unexpected(delete_error(list, EIO));
  }
  refresh_desktop_database(places.applications_dir());
  return {};
}

}  // namespace kl
