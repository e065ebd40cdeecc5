// The small enumerations the text side exchanges with the pages, with their wire texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/strict_json_fwd.hpp"

namespace kl {

// How a line ends: "lf", "crlf", "cr".
enum class LineEnding : std::uint8_t { Lf, Crlf, Cr };

// Text encodings: "utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi", then the Japanese,
// Korean and Traditional Chinese legacy encodings "shiftjis", "euckr", "big5" and the Western
// single-byte "windows1252" (added after the first six so that stored values keep their meaning).
enum class TextEncoding : std::uint8_t { Utf8, Utf8Bom, Utf16Le, Utf16Be, Gbk, Ansi, ShiftJis, EucKr, Big5, Windows1252 };

// How much of a text the editor takes: "normal", "large", "huge".
enum class SizeTier : std::uint8_t { Normal, Large, Huge };

// Class of a file signature: "image", "archive", "document", "executable", "media", "font", "data".
enum class MagicCategory : std::uint8_t { Image, Archive, Document, Executable, Media, Font, Data };

std::string_view to_string(LineEnding v);
std::string_view to_string(TextEncoding v);
std::string_view to_string(SizeTier v);
std::string_view to_string(MagicCategory v);

// Exact, case-sensitive matches of the wire texts.
std::optional<LineEnding> line_ending_from_string(std::string_view s);
std::optional<TextEncoding> text_encoding_from_string(std::string_view s);
std::optional<SizeTier> size_tier_from_string(std::string_view s);
std::optional<MagicCategory> magic_category_from_string(std::string_view s);

}  // namespace kl

namespace kl::sj {

// Read as the wire text, or as an object holding it as its single key with null as the value.
template <>
struct Conv<LineEnding> {
  static std::expected<LineEnding, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<TextEncoding> {
  static std::expected<TextEncoding, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<SizeTier> {
  static std::expected<SizeTier, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<MagicCategory> {
  static std::expected<MagicCategory, std::string> from(const nlohmann::json& v);
};

}  // namespace kl::sj
