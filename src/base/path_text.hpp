// File names on Linux are bytes; the pages and JSON hold only UTF-8 text. A path whose bytes
// are UTF-8 crosses as it is. Any other path crosses as a "file://" address in which the bytes
// that are not UTF-8, and "%", are percent-escaped (the UTF-8 part stays readable), so it comes
// back byte for byte. No absolute or relative path of this program starts with "file://".
#pragma once

#include <string>
#include <string_view>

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

}  // namespace kl
