// Markup routines of the reading engine: bytes of an HTML, XHTML or XML document to text with
// the right encoding, character references, removal of whole elements, text segments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kl {

// Decides in order: a byte-order mark; a "charset=" declaration in the first 2,048 bytes
// naming an encoding other than UTF-8 (a UTF-16 declaration is taken as UTF-8, as browsers
// do); valid UTF-8 as is; else the detector's guess over the first 65,536 bytes. Never fails.
std::string decode_html_bytes(std::string_view bytes);
// The same decision; text that stays as it is (valid UTF-8 without a mark or a declaration of
// another encoding) is moved out instead of copied.
std::string decode_html_bytes(std::string&& bytes);

// amp, lt, gt, quot, apos, nbsp (as U+0020) and numeric references, one level; anything else
// stays as written. Returns the input untouched when it holds no "&".
std::string decode_entities(std::string_view text);
// The same decoding appended to `out`, for callers that reuse one buffer.
void decode_entities_append(std::string& out, std::string_view text);

// Replaces every element of each named tag (optional namespace prefix, case ignored, content
// up to the first closing tag of that name) by one space.
std::string strip_elements(std::string_view text, const std::vector<std::string>& tags);

// Appends the entity-decoded piece unless it is empty or white space only.
void push_text_segment(std::vector<std::string>& segments, std::string_view piece);

}  // namespace kl
