/*
 * Reads parsed JSON into typed values without loose conversions, and words the errors for what
 * does not fit. Each Conv returns the value or a message. RecordReader hands out a record's fields
 * one by one, from an object by key or from an array by position; after a failure it yields no
 * more fields, and finish() reports the error. A DuplicateKeyScope publishes a per-thread table of
 * repeated keys, which a RecordReader consults when it is constructed, so the scope must be open
 * by then.
 */
#include "base/strict_json.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kl::sj {

namespace {

// Shortest text that reads back to the same double, with ".0" kept on whole numbers.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  // Handled before the formatting, since "inf" has neither "." nor "e" and would gain ".0" below.
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  // 3.0 formats as "3" and becomes "3.0"; text with an exponent is left alone.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

template <typename T>
std::expected<T, std::string> integer_from(const Json& v, std::string_view name) {
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // one above the int64 range would turn negative when read as signed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is checked before the cast, because -1 as an unsigned number would be huge and not
    // recognisably negative.
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::unexpected(invalid_value(v, name));
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  // Floating-point numbers land here too, so 1.0 is refused for an integer field.
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

std::string echo_prefix(std::string_view text) {
  if (text.size() <= kEchoBytes) return std::string(text);
  // text[end] is the first byte left out. If a three-byte character starts at kEchoBytes - 1, that
  // byte is a continuation byte, and `end` moves back by one to drop the whole character.
  std::size_t end = kEchoBytes;
  // Back up to the start of a character, so the prefix stays well-formed UTF-8.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string echo_text(std::string_view text) {
  if (text.size() <= kEchoBytes) return std::string(text);
  return echo_prefix(text) + "…";
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      // dump() adds the quotes and escapes. The replace handler matters because the default one
      // throws on bytes that are not UTF-8, which would lose the message being built.
      if (text.size() <= kEchoBytes)
        return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
      return fmt::format(
          "string {}… ({} bytes)",
          Json(echo_prefix(text)).dump(-1, ' ', false, Json::error_handler_t::replace),
          text.size());
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "discarded value";
  }
  return "value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::expected<std::string, std::string> Conv<std::string>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> Conv<bool>::from(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, std::string> Conv<std::uint32_t>::from(const Json& v) {
  return integer_from<std::uint32_t>(v, "u32");
}
std::expected<std::uint64_t, std::string> Conv<std::uint64_t>::from(const Json& v) {
  return integer_from<std::uint64_t>(v, "u64");
}
std::expected<std::int32_t, std::string> Conv<std::int32_t>::from(const Json& v) {
  return integer_from<std::int32_t>(v, "i32");
}
std::expected<std::int64_t, std::string> Conv<std::int64_t>::from(const Json& v) {
  return integer_from<std::int64_t>(v, "i64");
}

std::expected<float, std::string> Conv<float>::from(const Json& v) {
  // Integers are accepted as well, so 3 reads as 3.0.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

std::expected<double, std::string> Conv<double>::from(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  // The JSON reader turns a literal beyond the double range (1e400) into infinity. Such a
  // value cannot be written back as JSON (it becomes null) and would make the record that
  // stores it unreadable, so it is refused here like any other out-of-range number.
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::unexpected(invalid_value(v, "a finite f64"));
  return d;
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string invalid_length(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

// Words a list of choices for an error: none gives "nothing", two give "`a` or `b`", three give
// "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Returns the index of the matched name, so the order of `names` must match the caller's enum.
// Both "a" and {"a": null} are accepted.
std::expected<std::size_t, std::string> read_unit_enum(const Json& v,
                                                       std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const Json* payload = nullptr;
  if (v.is_string()) {
    name = v.get_ptr<const std::string*>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    // Points into `v` and copies nothing, so it is good only while `v` lives.
    name = &v.begin().key();
    payload = &v.begin().value();
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The name is matched before the payload is checked, so an unknown name with a payload is
    // reported as an unknown variant.
    if (*name != names[i]) continue;
    if (payload && !payload->is_null())
      return std::unexpected(invalid_type(*payload, "unit variant"));
    return i;
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected {}", echo_text(*name), expected_names(names)));
}

namespace {
// Not owned, and separate for each thread: a scope opened on one thread has no effect on readers
// in another.
thread_local const DuplicateKeys* t_duplicates = nullptr;
}  // namespace

// Only the address is kept, so `keys` must outlive the scope. Saving the previous pointer lets
// scopes nest, provided they end in reverse order.
DuplicateKeyScope::DuplicateKeyScope(const DuplicateKeys& keys) : previous_(t_duplicates) {
  t_duplicates = &keys;
}

DuplicateKeyScope::~DuplicateKeyScope() {
  t_duplicates = previous_;
}

RecordReader::RecordReader(const Json& v, std::string_view name, std::size_t field_count)
    : value_(v), name_(name), field_count_(field_count) {
  if (!v.is_object() && !v.is_array()) {
    fail(invalid_type(v, fmt::format("struct {}", name)));
    return;
  }
  if (v.is_object() && t_duplicates != nullptr) {
    // The table is keyed by the address of the object's storage, so only the very object it was
    // built for matches; a copy of the JSON value finds no entry.
    auto it = t_duplicates->find(v.get_ptr<const Json::object_t*>());
    if (it != t_duplicates->end()) duplicates_ = &it->second;
  }
}

const Json* RecordReader::next(std::string_view key, Presence presence) {
  if (!ok()) return nullptr;
  if (value_.is_array()) {
    // In array form the key is ignored and position decides, so callers must ask for every field,
    // in order, even those with defaults.
    std::size_t i = index_++;
    if (i < value_.size()) return &value_[i];
    // A short array excuses only Defaulted fields, while an absent object key fails only Required
    // ones. With two elements for three fields, the third call has i = 2 and reports "invalid
    // length 2".
    if (presence != Presence::Defaulted)
      fail(invalid_length(i, fmt::format("struct {} with {} elements", name_, field_count_)));
    return nullptr;
  }
  ++index_;
  if (duplicates_ != nullptr) {
    // Checked as the key is asked for, so a repeated key that the record never requests raises no
    // error.
    for (const auto& d : *duplicates_) {
      if (d == key) {
        fail(duplicate_field(key));
        return nullptr;
      }
    }
  }
  auto it = value_.find(key);
  if (it != value_.end()) return &*it;
  if (presence == Presence::Required) fail(missing_field(key));
  return nullptr;
}

std::expected<void, std::string> RecordReader::finish() {
  // Elements beyond the declared fields are refused here, while unknown keys of an object pass
  // without an error.
  if (ok() && value_.is_array() && value_.size() > field_count_)
    fail(invalid_length(value_.size(), "fewer elements in array"));
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace kl::sj
