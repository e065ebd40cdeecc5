// A JSON document read once into three flat arrays (values, members, decoded text), for
// readers that walk a large document without changing it. Parsing goes through nlohmann's
// event interface, so what is accepted and the error texts are those of nlohmann::json::parse;
// only the tree differs: no allocation per value, key or string. Object members are kept in
// the byte order of their keys, and a key written twice keeps its last value (as
// nlohmann::json's std::map does).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_outline.hpp"

namespace kl {

class JsonTree;

// One value of a JsonTree, or none (a key or pointer that names nothing). Cheap to copy;
// valid while its tree lives.
class JsonRef {
 public:
  JsonRef() = default;

  explicit operator bool() const { return tree_ != nullptr; }
  bool is_null() const;
  bool is_bool() const;
  bool is_number() const;
  bool is_string() const;
  bool is_array() const;
  bool is_object() const;

  // Whether this is the literal true.
  bool boolean() const;
  // The number's value (integers converted), else 0.
  double number() const;
  // The string's decoded text, else empty.
  std::string_view str() const;

  // Items of an array or members of an object; 0 for anything else.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The i-th item of an array or value of an object member (in key order).
  JsonRef at(std::size_t i) const;
  // The i-th key of an object, in byte order.
  std::string_view key_at(std::size_t i) const;
  // The member named `key` of an object; none when absent or not an object.
  JsonRef find(std::string_view key) const;
  bool contains(std::string_view key) const { return static_cast<bool>(find(key)); }
  // The value at a path of object keys such as "/a/b" (no escapes); none when a step is
  // missing or not an object.
  JsonRef at_pointer(std::string_view pointer) const;

 private:
  friend class JsonTree;
  JsonRef(const JsonTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const JsonTree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

class JsonTree {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  JsonRef root() const { return nodes_.empty() ? JsonRef() : JsonRef(this, 0); }

 private:
  friend class JsonRef;
  friend class JsonTreeBuilder;

  struct Node {
    Type type = Type::Null;
    std::uint32_t a = 0;  // string: offset in text_; container: first in members_; bool: value
    std::uint32_t b = 0;  // string: length; container: count
    double number = 0;
  };
  struct Member {
    std::uint32_t key_offset = 0;
    std::uint32_t key_length = 0;  // 0 for array items
    std::uint32_t node = 0;
  };

  std::vector<Node> nodes_;
  std::vector<Member> members_;
  std::string text_;
};

// The tree of `text`, or nlohmann's parse error text (its what()). With `values_hint` (from
// outline_json) the tree's arrays are sized once instead of growing.
std::expected<JsonTree, std::string> parse_json_tree(std::string_view text,
                                                     std::size_t values_hint = 0);

}  // namespace kl
