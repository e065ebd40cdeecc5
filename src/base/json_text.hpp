// JSON text in the program's own layout, and JSON text parsing that notices repeated keys.
//
// Numbers: integers in plain decimal; floats in the shortest form that reads back as the same
// value, keeping ".0" on whole numbers (1100.0, 0.0), plain notation for magnitudes from 0.00001
// up to but not including 1e16 (0.5, 0.00001), otherwise mantissa, "e", sign and exponent
// (1e+16, 2.5e-7). Non-finite floats are written as null.
// Strings: \" \\ \b \t \n \f \r, other control characters as \u00xx, everything else as its own
// UTF-8 bytes (no \u escapes for non-ASCII text); invalid UTF-8 is replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"

namespace kl {

// The shortest round-trip text of a float in the layout above. For a non-finite value: "null".
std::string format_float(double value);
// The same for a 32-bit float: the shortest text that reads back as the same f32 (0.1f -> "0.1").
std::string format_float32(float value);

// A 32-bit float as the JSON value to store in a document: the double nearest to its shortest
// text, so that writing it gives that text; null when not finite.
nlohmann::ordered_json f32_json(float value);
// A 64-bit float as a JSON value, null when not finite.
nlohmann::ordered_json f64_json(double value);

// Appends the JSON text of a string (with quotes) to out.
void append_json_string(std::string& out, std::string_view text);

// Compact JSON text (no blanks or line breaks between tokens).
void append_json(std::string& out, const nlohmann::json& v);
void append_json(std::string& out, const nlohmann::ordered_json& v);
std::string dump_json(const nlohmann::json& v);
std::string dump_json(const nlohmann::ordered_json& v);

// Indented layout: one member or element per line, `indent` blanks per level, "key": value,
// empty containers as [] and {}, a single line feed as the line break, no trailing line feed.
std::string dump_json_pretty(const nlohmann::json& v, int indent = 2);
std::string dump_json_pretty(const nlohmann::ordered_json& v, int indent = 2);

// How deep arrays and objects may nest in JSON text from outside (pages, config.json). Every
// reader of a parsed value (copy, comparison, writing) recurses once per level, so a deeper
// text would end the program on a stack overflow long before it ends it on memory.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The byte offset of the first "[" or "{" that opens a level deeper than `max_depth`, or none.
// Brackets inside strings do not count. Linear in the text, no allocation; the text need not
// be valid JSON (the parser reports what else is wrong with it).
std::optional<std::size_t> json_nesting_over(std::string_view text,
                                             std::size_t max_depth = kMaxJsonDepth);

// "nesting deeper than 512 levels at byte 1234": the refusal of such a text.
std::string json_nesting_error(std::size_t offset, std::size_t max_depth = kMaxJsonDepth);

// A parsed JSON text with the keys that were repeated inside its objects.
struct ParsedJson {
  nlohmann::json value;
  sj::DuplicateKeys duplicates;
};

// Strict parse of one JSON text: blanks, tabs, line feeds and carriage returns may surround the
// value; anything else after it, an empty text, invalid UTF-8 or bad syntax fails with the
// parser's description, and so does a text nested deeper than kMaxJsonDepth or holding a number
// beyond the range of a double. A repeated key keeps its last value and is listed in `duplicates`.
std::expected<ParsedJson, std::string> parse_json_text(std::string_view text);

// The value of one JSON text, as nlohmann::json::parse gives it, with its exceptions on failure.
// Texts from `fast_from` bytes on are parsed with SIMD instructions and converted, which is many
// times faster for the long strings pages send (a text to save, a tab to park); a text the fast
// parser refuses is parsed again by nlohmann's, so refusals keep their wording. (One value
// differs in kind only: "-0" is read as an unsigned 0, which compares and prints the same.)
inline constexpr std::size_t kFastJsonFrom = 256 * 1024;
nlohmann::json parse_json_value(std::string_view text, std::size_t fast_from = kFastJsonFrom);
// The same over a string whose spare capacity holds at least kJsonParsePadding bytes: the fast
// parser then reads it in place instead of copying it first (a 64 MiB text to save is copied
// once less). Strings without that spare room are parsed as above.
inline constexpr std::size_t kJsonParsePadding = 64;
nlohmann::json parse_json_value_in_place(const std::string& text,
                                         std::size_t fast_from = kFastJsonFrom);

// The same, and the text's storage may be taken: when its longest string is at least
// `fast_from` bytes long it is decoded where it lies and `text` becomes that string's value in
// the tree (a 64 MiB text to save is neither copied nor decoded into fresh memory); `text` is
// left holding something else then. A text that is refused is left as it was.
nlohmann::json parse_json_value_taking(std::string& text, std::size_t fast_from = kFastJsonFrom);

// Reads a record of type T from JSON text: the text is parsed as above and a field given twice
// in the same object of the record fails with "duplicate field `x`" (free-form maps keep the
// later value). Needs sj::Conv<T>.
template <typename T>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  sj::DuplicateKeyScope scope(parsed->duplicates);
  return sj::Conv<T>::from(parsed->value);
}

}  // namespace kl
