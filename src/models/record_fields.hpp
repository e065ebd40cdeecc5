// One table of fields per record, read by both its JSON writer and its strict reader, so a
// record's keys, their order, how each is read (required, optional, defaulted) and the
// field count exist once.
//
//   template <> inline constexpr auto kFields<FileRef> = fields<FileRef>("FileRef",
//       field("path", &FileRef::path), ..., optional_field("note", &X::note));
//   json_of(r)        -> write_fields(r)   (keys in table order)
//   Conv<R>::from(v)  -> read_fields<R>(v) (fields in table order: the array form is
//                                           positional)
//
// How a member is written follows from its type: a string, integer or bool as itself, a float
// by f32_json, a double by f64_json, an enum by its to_string text, a record by its json_of, a
// vector or array as an array of those, an optional as null or its value. A field made with
// `omitted_field` is left out of the object when it is unset (an empty optional, false).
// Only for the models' .cpp files: it includes the JSON library.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"

namespace kl {

enum class FieldRead { Required, Optional, Defaulted };

template <typename R, typename T, FieldRead How, bool Omitted = false>
struct Field {
  std::string_view key;
  T R::*member;
};

template <typename R, typename... F>
struct FieldTable {
  std::string_view name;  // the record's name in the reader's messages
  std::tuple<F...> list;
};

template <typename R, typename T>
constexpr Field<R, T, FieldRead::Required> field(std::string_view key, T R::*m) {
  return {key, m};
}
template <typename R, typename T>
constexpr Field<R, T, FieldRead::Optional> optional_field(std::string_view key, T R::*m) {
  return {key, m};
}
// Keeps the member's default when the key is absent.
template <typename R, typename T>
constexpr Field<R, T, FieldRead::Defaulted> defaulted_field(std::string_view key, T R::*m) {
  return {key, m};
}
// Written only when set; read as defaulted.
template <typename R, typename T>
constexpr Field<R, T, FieldRead::Defaulted, true> omitted_field(std::string_view key, T R::*m) {
  return {key, m};
}

template <typename R, typename... F>
constexpr FieldTable<R, F...> fields(std::string_view name, F... f) {
  return {name, std::tuple<F...>(f...)};
}

// The table of a record; specialised next to the record's JSON code.
template <typename R>
inline constexpr auto kFields = nullptr;

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_array : std::false_type {};
template <typename T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <typename T>
nlohmann::ordered_json value_json(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v ? value_json(*v) : nlohmann::ordered_json(nullptr);
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(value_json(e));
    return out;
  } else if constexpr (std::is_same_v<T, float>) {
    return f32_json(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return f64_json(v);
  } else if constexpr (std::is_enum_v<T>) {
    return std::string(to_string(v));
  } else if constexpr (requires { json_of(v); }) {
    return json_of(v);
  } else {
    return nlohmann::ordered_json(v);
  }
}

template <typename T>
bool is_set(const T& v) {
  if constexpr (is_optional<T>::value)
    return v.has_value();
  else
    return static_cast<bool>(v);
}

}  // namespace detail

template <typename R, typename T, FieldRead How, bool Omitted>
void write_field(nlohmann::ordered_json& j, const R& r, const Field<R, T, How, Omitted>& f) {
  const T& v = r.*f.member;
  if constexpr (Omitted) {
    if (!detail::is_set(v)) return;
  }
  j[std::string(f.key)] = detail::value_json(v);
}

template <typename R, typename T, FieldRead How, bool Omitted>
void read_field(sj::RecordReader& rd, R& r, const Field<R, T, How, Omitted>& f) {
  if constexpr (How == FieldRead::Required)
    rd.required(f.key, r.*f.member);
  else if constexpr (How == FieldRead::Optional)
    rd.optional(f.key, r.*f.member);
  else
    rd.defaulted(f.key, r.*f.member);
}

// The record as a JSON object, keys in table order.
template <typename R>
nlohmann::ordered_json write_fields(const R& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  std::apply([&](const auto&... f) { (write_field(j, r, f), ...); }, kFields<R>.list);
  return j;
}

// The record read strictly from an object or a positional array, fields in table order.
template <typename R>
std::expected<R, std::string> read_fields(const nlohmann::json& v) {
  R r;
  constexpr std::size_t count = std::tuple_size_v<decltype(kFields<R>.list)>;
  sj::RecordReader rd(v, kFields<R>.name, count);
  std::apply([&](const auto&... f) { (read_field(rd, r, f), ...); }, kFields<R>.list);
  return rd.finish(std::move(r));
}

}  // namespace kl
