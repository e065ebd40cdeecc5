// File names on Linux are bytes; the pages and JSON hold only UTF-8 text. A path whose bytes
// are UTF-8 crosses as it is. Any other path crosses as a "file://" address in which the bytes
// that are not UTF-8, and "%", are percent-escaped (the UTF-8 part stays readable), so it comes
// back byte for byte. No absolute or relative path of this program starts with "file://".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The path as text: itself when it is UTF-8, else its escaped "file://" form.
std::string path_to_text(std::string_view bytes);
// The bytes of a path given as text: the escaped form decoded, anything else unchanged.
std::string path_from_text(std::string_view text);
// Whether a text is the escaped form.
bool is_escaped_path_text(std::string_view text);
// A name to show for a path given as text or as bytes: UTF-8, with U+FFFD for bytes that are
// not.
std::string path_display_text(std::string_view text_or_bytes);

// JSON text as a command line hands it over: its strings are the bytes the shell gave, so a
// file name that is not UTF-8 sits in it raw. Every string literal whose bytes are not UTF-8 is
// rewritten as the JSON string of path_to_text(its decoded bytes); everything else is copied.
// None when no string needed it (the text is then parsed, or refused, as it is). A literal that
// is not a well-formed JSON string is left for the parser to refuse. Linear in the text; the
// result is at most four times as long.
struct EscapedJson {
  std::string text;
  std::vector<std::string> escaped;  // the path texts written, in order
};
std::optional<EscapedJson> escape_non_utf8_json_strings(std::string_view json);

}  // namespace kl
