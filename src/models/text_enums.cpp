/*
 * Converts four enumerations to their wire texts and back. Each has one table of names indexed by
 * the enumerator's number, and to_string, the from_string lookups and the JSON readers share it,
 * so what is written can be read again. An unknown name gives nullopt from the plain lookups and
 * an error string from the JSON readers.
 */
#include "models/text_enums.hpp"

#include <array>

#include "base/strict_json.hpp"

namespace kl {

namespace {

// Position is the link to the enumerator: "crlf" at index 1 is LineEnding::Crlf. A name moved here
// without the same move in the enum would silently change its meaning.
constexpr std::array<std::string_view, 3> kLineEndings = {"lf", "crlf", "cr"};
constexpr std::array<std::string_view, 10> kEncodings = {
    "utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi", "shiftjis", "euckr", "big5", "windows1252"};
constexpr std::array<std::string_view, 3> kTiers = {"normal", "large", "huge"};
constexpr std::array<std::string_view, 7> kCategories = {
    "image", "archive", "document", "executable", "media", "font", "data"};

// The index is cast straight to E, so E must number its enumerators from 0 without gaps.
template <typename E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

// read_unit_enum yields the index of the matched name; its error text is passed on unchanged.
template <typename E, std::size_t N>
std::expected<E, std::string> read_enum(const std::array<std::string_view, N>& names,
                                        const nlohmann::json& v) {
  auto i = sj::read_unit_enum(v, names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

}  // namespace

// The index is not range-checked, so v must be a declared enumerator. The view points at a string
// literal and stays valid for the whole run.
std::string_view to_string(LineEnding v) {
  return kLineEndings[static_cast<std::size_t>(v)];
}
std::string_view to_string(TextEncoding v) {
  return kEncodings[static_cast<std::size_t>(v)];
}
std::string_view to_string(SizeTier v) {
  return kTiers[static_cast<std::size_t>(v)];
}
std::string_view to_string(MagicCategory v) {
  return kCategories[static_cast<std::size_t>(v)];
}

std::optional<LineEnding> line_ending_from_string(std::string_view s) {
  return find_name<LineEnding>(kLineEndings, s);
}
std::optional<TextEncoding> text_encoding_from_string(std::string_view s) {
  return find_name<TextEncoding>(kEncodings, s);
}
std::optional<SizeTier> size_tier_from_string(std::string_view s) {
  return find_name<SizeTier>(kTiers, s);
}
std::optional<MagicCategory> magic_category_from_string(std::string_view s) {
  return find_name<MagicCategory>(kCategories, s);
}

}  // namespace kl

namespace kl::sj {

std::expected<LineEnding, std::string> Conv<LineEnding>::from(const nlohmann::json& v) {
  return read_enum<LineEnding>(kLineEndings, v);
}
std::expected<TextEncoding, std::string> Conv<TextEncoding>::from(const nlohmann::json& v) {
  return read_enum<TextEncoding>(kEncodings, v);
}
std::expected<SizeTier, std::string> Conv<SizeTier>::from(const nlohmann::json& v) {
  return read_enum<SizeTier>(kTiers, v);
}
std::expected<MagicCategory, std::string> Conv<MagicCategory>::from(const nlohmann::json& v) {
  return read_enum<MagicCategory>(kCategories, v);
}

}  // namespace kl::sj
