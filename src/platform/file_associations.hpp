// The program as a handler of nine text file types for the current user, the XDG way: a desktop
// entry "kestrolane-text.desktop" in $XDG_DATA_HOME/applications naming the program and the
// MIME types of the extensions, and an "[Added Associations]" line per type in
// $XDG_CONFIG_HOME/mimeapps.list (offered in "Open with", never made the default). Only this
// entry and our own item in those lines are ever written or removed.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::array<std::string_view, 9> kAssocExtensions = {
    "txt", "md", "markdown", "csv", "log", "ini", "json", "yaml", "yml"};
inline constexpr std::string_view kAssocDesktopFile = "kestrolane-text.desktop";

// The MIME type shared-mime-info gives each extension, in the order above, without repeats.
std::vector<std::string> assoc_mime_types();

struct FileAssocStatus {
  std::optional<std::string> registered_path;  // the program the entry's Exec names
  std::optional<std::string> exe_path;         // the running program
  bool registered() const { return registered_path.has_value(); }
  bool path_matches() const { return registered_path && exe_path && *registered_path == *exe_path; }
};

struct FileAssocPlaces {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::string> exe_path;
  std::filesystem::path applications_dir() const { return data_home / "applications"; }
  std::filesystem::path desktop_file() const { return applications_dir() / kAssocDesktopFile; }
  std::filesystem::path mimeapps_list() const { return config_home / "mimeapps.list"; }
};
// From the environment and the running program. None when no home folder can be found.
std::optional<FileAssocPlaces> current_assoc_places();

// One argument of an Exec key written by the Desktop Entry rules: quoted, with the quotation
// mark, backtick, dollar sign and backslash escaped inside the quotes, % doubled, and the string
// escapes (backslash, line feed, tab, carriage return) on top.
std::string desktop_exec_quote(std::string_view arg);
// The first argument of an Exec value when it is quoted (the reverse of the above); none for an
// unquoted or unterminated one, or a value above 4096 bytes.
std::optional<std::string> desktop_exec_program(std::string_view exec_value);

// The text of the desktop entry for `exe`.
std::string assoc_desktop_entry(std::string_view exe);
// mimeapps.list with our item added to (or removed from) the "[Added Associations]" line of
// each type; everything else kept as it was.
std::string mimeapps_with_entry(std::string_view text, const std::vector<std::string>& types,
                                bool add);

FileAssocStatus read_file_assoc_status(const FileAssocPlaces& places);
// Errors are the commands' Chinese texts.
std::expected<void, std::string> register_file_assoc(const FileAssocPlaces& places);
std::expected<void, std::string> unregister_file_assoc(const FileAssocPlaces& places);

}  // namespace kl
