// An XML part as an in-memory tree of elements with lookups by local name, for the office
// converters that walk slides, charts and notes. Built over the lenient tokenizer mode: an end
// tag closes the innermost open element whatever its name, extra end tags are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/reader_error.hpp"

namespace kl {

class XmlPartStream;

struct XmlNode {
  std::string name;  // local name (after the last ":"), invalid UTF-8 replaced
  std::vector<XmlNode> children;
  std::string text;  // character data directly inside, concatenated, entities decoded
  std::unordered_map<std::string, std::string> attrs;    // attributes without a prefix
  std::unordered_map<std::string, std::string> nsAttrs;  // prefixed ones, by local name
};

// The tree under a synthetic root "#root" whose children are the top-level elements. Input
// that ends with elements open closes them, so the root is always returned. Fails with
// "XML 解析失败：{}" (generic, "无法打开该文件") on malformed markup or nesting deeper than
// kMaxXmlDepth.
ReaderResult<XmlNode> parse_xml_tree(std::string_view bytes);

// A tree whose reading may have stopped early, with its open elements closed.
struct BoundedXmlTree {
  XmlNode root;
  bool cut = false;  // the size bound was reached: the rest of the input was not read
};

// parse_xml_tree that stops reading once the nodes, names, attributes and text it holds come
// to about `max_bytes`, so that a part of a few hundred megabytes cannot grow into a tree of
// gigabytes. Input that is malformed before that point fails as parse_xml_tree does.
ReaderResult<BoundedXmlTree> parse_xml_tree_bounded(std::string_view bytes,
                                                    std::size_t max_bytes);
// The same over a part read piece by piece (opened with `check_end_names = false` for the same
// leniency): the part is inflated only as far as the bound needs, never held whole. Read
// failures of the part fail as malformed markup does.
ReaderResult<BoundedXmlTree> parse_xml_tree_bounded(XmlPartStream& part, std::size_t max_bytes);

// What a tree built by parse_xml_tree_bounded counts against its bound for the element of a
// Start or Empty event's content (attribute values counted as written), so that a reader of the
// events that builds no tree can stop where the tree would.
std::size_t xml_element_cost(std::string_view tag_content);

// The name, attrs and nsAttrs of a Start or Empty event's content; no children, no text.
XmlNode node_from_start_tag(std::string_view tag_content);

// The bytes after the last ":" (all of them when there is none).
std::string_view xml_local_name(std::string_view name);

// The first direct child named `name`.
const XmlNode* child_by_name(const XmlNode& node, std::string_view name);
// The first descendant named `name`, depth first in document order.
const XmlNode* find_child(const XmlNode& node, std::string_view name);
std::optional<std::string> node_attr(const XmlNode& node, std::string_view name);
std::optional<std::string> node_ns_attr(const XmlNode& node, std::string_view local_name);

}  // namespace kl
