// Strict conversion of JSON values, with the reader's texts the pages see:
//   invalid type: floating point `1.5`, expected u32
//   invalid value: integer `-1`, expected u32
//   missing field `path`
// Integers only where an integer is asked, any number for floats, no silent coercion.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kl::sj {

using Json = nlohmann::json;

// What a value is, as the mismatch texts name it: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const Json& v);

std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);

template <typename T>
struct Conv;  // specialised below: static std::expected<T, std::string> from(const Json&)

template <typename T>
std::expected<T, std::string> get_as(const Json& v) {
  return Conv<T>::from(v);
}

template <>
struct Conv<std::string> {
  static std::expected<std::string, std::string> from(const Json& v);
};
template <>
struct Conv<bool> {
  static std::expected<bool, std::string> from(const Json& v);
};
template <>
struct Conv<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> from(const Json& v);
};
template <>
struct Conv<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> from(const Json& v);
};
template <>
struct Conv<std::int32_t> {
  static std::expected<std::int32_t, std::string> from(const Json& v);
};
template <>
struct Conv<std::int64_t> {
  static std::expected<std::int64_t, std::string> from(const Json& v);
};
template <>
struct Conv<float> {
  static std::expected<float, std::string> from(const Json& v);
};
template <>
struct Conv<double> {
  static std::expected<double, std::string> from(const Json& v);
};
template <>
struct Conv<std::vector<std::string>> {
  static std::expected<std::vector<std::string>, std::string> from(const Json& v);
};

}  // namespace kl::sj
