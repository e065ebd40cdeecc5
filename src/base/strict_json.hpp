// Strict conversion of JSON values, with the reader's texts the pages see:
//   invalid type: floating point `1.5`, expected u32
//   invalid value: integer `-1`, expected u32
//   missing field `path`
//   invalid length 4, expected struct FileRef with 5 elements
// Integers only where an integer is asked, any number for floats, no silent coercion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json_fwd.hpp"

namespace kl::sj {

using Json = nlohmann::json;

// How much of a refused text a mismatch text quotes: a longer text is cut to its first bytes
// (at a character boundary) and followed by "…" and its size, so a refusal stays small
// whatever was sent.
inline constexpr std::size_t kEchoBytes = 64;
std::string echo_prefix(std::string_view text);
// The text itself when short, else its prefix followed by "…".
std::string echo_text(std::string_view text);

// What a value is, as the mismatch texts name it: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const Json& v);

std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "invalid length N, expected ..."
std::string invalid_length(std::size_t len, std::string_view expected);

// Conv<T> (strict_json_fwd.hpp) is specialised below and by the record headers.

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
// A list reads its elements in order and stops at the first one that fails.
template <typename T>
struct Conv<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Conv<T>::from(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// An optional value: null is none, anything else is read as T.
template <typename T>
struct Conv<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Conv<T>::from(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

// A map from texts to values: a JSON object; a key repeated in the text keeps its last value.
template <typename T>
struct Conv<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> from(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Conv<T>::from(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(it.key(), std::move(*r));
    }
    return out;
  }
};

// A fixed-size tuple such as a rectangle [x, y, w, h]: exactly N elements.
template <typename T, std::size_t N>
struct Conv<std::array<T, N>> {
  static std::expected<std::array<T, N>, std::string> from(const Json& v) {
    if (!v.is_array())
      return std::unexpected(invalid_type(v, fmt::format("an array of length {}", N)));
    if (v.size() < N)
      return std::unexpected(invalid_length(v.size(), fmt::format("an array of length {}", N)));
    if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Conv<T>::from(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    return out;
  }
};

// A unit enumeration written as one of its names ("lf"), or as an object holding one of its
// names as its single key with null as the value ({"lf": null}). Returns the index in `names`.
std::expected<std::size_t, std::string> read_unit_enum(const Json& v,
                                                       std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the list of expected names in a mismatch text.
std::string expected_names(std::span<const std::string_view> names);

// Keys that occurred more than once in one object of a parsed JSON text, by object. nlohmann
// keeps the last value of a repeated key; this table remembers that the repetition happened, so
// that a record can refuse a repeated field while a free-form map keeps the later value.
using DuplicateKeys = std::unordered_map<const Json::object_t*, std::vector<std::string>>;

// While a scope is alive on this thread, record readers refuse a field whose key is listed for
// their object ("duplicate field `x`").
class DuplicateKeyScope {
 public:
  explicit DuplicateKeyScope(const DuplicateKeys& keys);
  ~DuplicateKeyScope();
  DuplicateKeyScope(const DuplicateKeyScope&) = delete;
  DuplicateKeyScope& operator=(const DuplicateKeyScope&) = delete;

 private:
  const DuplicateKeys* previous_;
};

// Reads one record field by field, in declaration order, from either of its two JSON forms:
//   object form: keys matched exactly; unknown keys ignored; a required key that is missing fails
//     with "missing field `x`"; an optional field may be missing or null;
//   positional form: an array of the field values in declaration order; it may end early only
//     where every remaining field has a default ("invalid length 4, expected struct FileRef with
//     5 elements"); a longer array fails ("invalid length 6, expected fewer elements in array").
// Any other JSON value fails with "invalid type: ..., expected struct FileRef".
// The first failure wins; later calls do nothing and finish() reports it.
//
//   FileRef r;
//   RecordReader rd(v, "FileRef", 5);
//   rd.required("path", r.path).required("name", r.name)...;
//   return rd.finish(std::move(r));
class RecordReader {
 public:
  RecordReader(const Json& v, std::string_view name, std::size_t field_count);

  template <typename T>
  RecordReader& required(std::string_view key, T& out) {
    if (const Json* f = next(key, Presence::Required)) assign(*f, out);
    return *this;
  }

  template <typename T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    const Json* f = next(key, Presence::Optional);
    if (!ok()) return *this;
    if (f == nullptr || f->is_null()) {
      out.reset();
    } else {
      T value{};
      if (assign(*f, value)) out = std::move(value);
    }
    return *this;
  }

  // `out` holds the default already; it is kept when the field is absent.
  template <typename T>
  RecordReader& defaulted(std::string_view key, T& out) {
    if (const Json* f = next(key, Presence::Defaulted)) assign(*f, out);
    return *this;
  }

  bool ok() const { return !error_.has_value(); }
  std::expected<void, std::string> finish();
  // The record read, or the first failure.
  template <typename T>
  std::expected<T, std::string> finish(T value) {
    if (auto r = finish(); !r) return std::unexpected(std::move(r.error()));
    return value;
  }

 private:
  enum class Presence { Required, Optional, Defaulted };

  const Json* next(std::string_view key, Presence presence);
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }
  template <typename T>
  bool assign(const Json& f, T& out) {
    auto r = Conv<T>::from(f);
    if (!r) {
      fail(std::move(r.error()));
      return false;
    }
    out = std::move(*r);
    return true;
  }

  const Json& value_;
  std::string_view name_;
  std::size_t field_count_;
  std::size_t index_ = 0;
  const std::vector<std::string>* duplicates_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace kl::sj
