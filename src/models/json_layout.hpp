// The written form of the settings: compact (replies) or indented by two blanks per
// level (config.json), floats in their shortest round-trip form with ".0" on integral
// values and an exponent outside 1e-5 <= |x| < 1e16 ("1e+16", "2.5e-7"), non-ASCII text
// as its own UTF-8 bytes. nlohmann's own dump writes floats differently, so the layout
// is written here.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kl {

std::string format_json_float(double d);
void append_json_string(std::string& out, std::string_view s);

enum class JsonLayout { Compact, Pretty };
std::string write_json_layout(const nlohmann::ordered_json& v, JsonLayout layout);

// JSON text parsed with the checks a hand-edited file needs beyond the grammar: the
// paths (JSON pointers, "" for the top level) of every object in which a key occurred
// twice. The value keeps the last of repeated keys. Blanks, tabs, CR and LF may stand
// around the value; anything else after it fails.
struct ParsedJsonText {
  nlohmann::json value;
  std::vector<std::string> duplicate_key_objects;
};
std::expected<ParsedJsonText, std::string> parse_json_text(std::string_view text);

}  // namespace kl
