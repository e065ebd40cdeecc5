/*
 * Builds a flat tree from JSON parse events and reads it back through small refs. parse_json_tree
 * feeds the text to the builder, which writes nodes, decoded text and member runs into the tree; a
 * JsonRef then finds its way by index and owns nothing. A container's members lie side by side in
 * one run, written when the container closes. An object's run is sorted by key, which the binary
 * search in find depends on.
 */
#include "reader/engine/diagram/json_tree.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace kl {

namespace {
using json = nlohmann::json;
}  // namespace

// Receives nlohmann's parse events. A container's node is made when it opens (so it sits in
// its parent's list in document order); its members gather in `pending_` and move to the
// tree's member array, sorted, when it closes.
class JsonTreeBuilder {
 public:
  using Type = JsonTree::Type;

  JsonTreeBuilder(JsonTree& tree, std::size_t text_bytes, std::size_t values) : t_(tree) {
    // Decoded strings and keys are never longer than the document that holds them, and a
    // document of n bytes holds fewer than n + 1 values.
    t_.text_.reserve(text_bytes);
    // The hint is only a size guess: 0 reserves nothing, and one far too large is cut to what the
    // text could hold.
    values = std::min(values, text_bytes + 1);
    t_.nodes_.reserve(values);
    t_.members_.reserve(values);
  }

  bool null() { return value({Type::Null, 0, 0, 0}); }
  bool boolean(bool v) { return value({Type::Bool, v ? 1u : 0u, 0, 0}); }
  // Integers become doubles, so a magnitude above 2^53 may be rounded.
  bool number_integer(json::number_integer_t v) {
    return value({Type::Number, 0, 0, static_cast<double>(v)});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return value({Type::Number, 0, 0, static_cast<double>(v)});
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return value({Type::Number, 0, 0, v});
  }
  bool string(json::string_t& s) {
    // The offset is taken before the append, so it points at the first byte of this string.
    const auto at = static_cast<std::uint32_t>(t_.text_.size());
    t_.text_.append(s);
    return value({Type::String, at, static_cast<std::uint32_t>(s.size()), 0});
  }
  bool binary(json::binary_t&) { return value({Type::Null, 0, 0, 0}); }

  bool start_object(std::size_t) { return open(Type::Object); }
  bool start_array(std::size_t) { return open(Type::Array); }
  // The key waits in key_offset_ and key_length_ until add_node makes the node of its value.
  bool key(json::string_t& k) {
    key_offset_ = static_cast<std::uint32_t>(t_.text_.size());
    key_length_ = static_cast<std::uint32_t>(k.size());
    t_.text_.append(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Returning false makes sax_parse stop and fail; the text kept here becomes the error of
  // parse_json_tree.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // An open container. It is held by index, not pointer, because nodes_ may move as it grows.
  struct Frame {
    std::uint32_t node;
    std::size_t first_pending;
  };

  // Appends the node and, inside a container, lists it in pending_ under the waiting key. The root
  // finds the stack empty and is listed nowhere; it is node 0, where root() looks. Clearing the
  // key afterwards gives array items a key length of 0.
  std::uint32_t add_node(const JsonTree::Node& n) {
    const auto index = static_cast<std::uint32_t>(t_.nodes_.size());
    t_.nodes_.push_back(n);
    if (!stack_.empty()) pending_.push_back({key_offset_, key_length_, index});
    key_offset_ = key_length_ = 0;
    return index;
  }

  bool value(const JsonTree::Node& n) {
    add_node(n);
    return true;
  }

  // The node is added before its frame is pushed, so the container is listed in its parent and
  // first_pending starts just after that entry.
  bool open(Type type) {
    const std::uint32_t index = add_node({type, 0, 0, 0});
    stack_.push_back({index, pending_.size()});
    return true;
  }

  // Inner containers have closed and cut their entries by now, so the tail of pending_ from
  // first_pending is exactly this one's members. For {"b":1,"a":[2,3]} the array closes first and
  // takes members 0 and 1; the object then sorts a before b and takes 2 and 3, so its node gets a
  // = 2, b = 2.
  bool close() {
    const Frame f = stack_.back();
    stack_.pop_back();
    auto first = pending_.begin() + static_cast<std::ptrdiff_t>(f.first_pending);
    auto last = pending_.end();
    JsonTree::Node& node = t_.nodes_[f.node];
    if (node.type == Type::Object) {
      const std::string_view text = t_.text_;
      auto key = [text](const JsonTree::Member& m) {
        return text.substr(m.key_offset, m.key_length);
      };
      // Nodes are numbered in document order, so equal keys stay in the order written.
      std::sort(first, last, [&](const auto& x, const auto& y) {
        // Compares as unsigned bytes, the same order find searches by.
        const int c = key(x).compare(key(y));
        return c < 0 || (c == 0 && x.node < y.node);
      });
      // Of members with the same key the last written stays.
      auto out = first;
      // An entry is skipped when the next has the same key. For {"k":1,"k":2} only the entry of
      // node 2 is kept and size() is 1; node 1 stays in nodes_, reached by nothing.
      for (auto it = first; it != last; ++it) {
        if (it + 1 != last && key(it[1]) == key(*it)) continue;
        *out++ = *it;
      }
      last = out;
    }
    // The start must be read before the insert below moves the end of members_.
    node.a = static_cast<std::uint32_t>(t_.members_.size());
    node.b = static_cast<std::uint32_t>(last - first);
    t_.members_.insert(t_.members_.end(), first, last);
    pending_.resize(f.first_pending);
    return true;
  }

  JsonTree& t_;
  std::vector<Frame> stack_;
  std::vector<JsonTree::Member> pending_;
  std::uint32_t key_offset_ = 0;
  std::uint32_t key_length_ = 0;
  std::string error_;
};

std::expected<JsonTree, std::string> parse_json_tree(std::string_view text,
                                                     std::size_t values_hint) {
  // Offsets, lengths and node indices are 32 bits wide, so a text they could not address is
  // refused before parsing.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("JSON text too large"));
  JsonTree tree;
  JsonTreeBuilder builder(tree, text.size(), values_hint);
  if (!json::sax_parse(text, &builder)) return std::unexpected(builder.error());
  // Refs hold the address of their tree, so take them once the tree is in its final place.
  return tree;
}

// These type tests are false for a ref without a tree, so a missing value does not count as null.
bool JsonRef::is_null() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::Null;
}
bool JsonRef::is_bool() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::Bool;
}
bool JsonRef::is_number() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::Number;
}
bool JsonRef::is_string() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::String;
}
bool JsonRef::is_array() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::Array;
}
bool JsonRef::is_object() const {
  return tree_ && tree_->nodes_[index_].type == JsonTree::Type::Object;
}

bool JsonRef::boolean() const {
  return is_bool() && tree_->nodes_[index_].a != 0;
}

double JsonRef::number() const {
  return is_number() ? tree_->nodes_[index_].number : 0;
}

std::string_view JsonRef::str() const {
  if (!is_string()) return {};
  const auto& n = tree_->nodes_[index_];
  return std::string_view(tree_->text_).substr(n.a, n.b);
}

std::size_t JsonRef::size() const {
  return is_array() || is_object() ? tree_->nodes_[index_].b : 0;
}

// size() is 0 for scalars and empty refs, so the bound check also keeps their other uses of a from
// being read as a member index.
JsonRef JsonRef::at(std::size_t i) const {
  if (i >= size()) return {};
  return JsonRef(tree_, tree_->members_[tree_->nodes_[index_].a + i].node);
}

std::string_view JsonRef::key_at(std::size_t i) const {
  if (!is_object() || i >= size()) return {};
  const auto& m = tree_->members_[tree_->nodes_[index_].a + i];
  return std::string_view(tree_->text_).substr(m.key_offset, m.key_length);
}

// Arrays are turned away first: their items have no keys and keep document order, so a binary
// search would mean nothing.
JsonRef JsonRef::find(std::string_view key) const {
  if (!is_object()) return {};
  const auto& n = tree_->nodes_[index_];
  const std::string_view text = tree_->text_;
  const auto* first = tree_->members_.data() + n.a;
  const auto* last = first + n.b;
  const auto* it = std::lower_bound(first, last, key, [&](const auto& m, std::string_view k) {
    return text.substr(m.key_offset, m.key_length) < k;
  });
  if (it == last || text.substr(it->key_offset, it->key_length) != key) return {};
  return JsonRef(tree_, it->node);
}

// Takes one key per round: "/a/b" looks up "a", leaves "/b", then looks up "b". The first
// character is dropped without a check, so the pointer must begin with "/". An empty pointer gives
// the value itself, and digits are looked up as keys, not as array positions.
JsonRef JsonRef::at_pointer(std::string_view pointer) const {
  JsonRef cur = *this;
  while (cur && !pointer.empty()) {
    pointer.remove_prefix(1);  // "/"
    const std::size_t slash = pointer.find('/');
    cur = cur.find(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
  }
  return cur;
}

}  // namespace kl
