// Percent-encoding of URL components: the one decoder (used for `tl` request paths and reader
// addresses) and the one encoder of the addresses the back end hands out.
#pragma once

#include <string>
#include <string_view>

namespace kl {

// Every "%XY" with two hex digits becomes its byte; a "%" not followed by two hex digits and
// "+" stay as they are. The decoded bytes are made UTF-8 text with utf8_lossy.
std::string percent_decode_lossy(std::string_view text);
// The same decoding in place, for long texts: `text` replaced by its decoded, repaired form
// (its storage reused when the decoded bytes are UTF-8 already).
void percent_decode_lossy_in_place(std::string& text);

// Every byte but the letters, digits and !'()*-._~ as "%XY" with upper-case hex digits.
std::string percent_encode_component(std::string_view text);

}  // namespace kl
