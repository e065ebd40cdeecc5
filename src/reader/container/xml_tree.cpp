/*
 * Turns XML events into a tree of nodes that own their strings, and looks up nodes and attributes
 * by local name. build_bounded keeps the open elements on a stack with "#root" at the bottom and
 * moves each into its parent when it closes. The same loop serves bytes in memory and a part
 * stream, and stops when its running count of held bytes reaches the bound.
 */
#include "reader/container/xml_tree.hpp"

#include <cstdint>

#include "base/utf8.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tokenizer.hpp"

namespace kl {

std::string_view xml_local_name(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// One bad reference leaves the whole run as written: "a &lt; b & c" keeps its "&lt;" too.
std::string decoded_or_raw(std::string_view raw) {
  auto decoded = xml_unescape(raw);
  return decoded ? utf8_lossy(*decoded) : utf8_lossy(raw);
}

}  // namespace

XmlNode node_from_start_tag(std::string_view tag_content) {
  XmlNode node;
  XmlEvent ev{XmlEventKind::Start, tag_content, 0};
  node.name = utf8_lossy(xml_local_name(ev.name()));
  for (const auto& a : xml_attributes(tag_content)) {
    std::string key = utf8_lossy(xml_local_name(a.name));
    // The prefix selects the map and is then dropped, so `id="256" r:id="rId2"` fills "id" in
    // both. When two prefixes share a local name, the later value replaces the earlier, unlike
    // xml_attribute_local, which takes the first.
    auto& map = a.name.find(':') == std::string_view::npos ? node.attrs : node.nsAttrs;
    map.insert_or_assign(std::move(key), decoded_or_raw(a.value));
  }
  return node;
}

namespace {

// What a node costs beyond its strings' bytes: the node itself, its share of its parent's
// vector growth, and the hash-map entries of its attributes.
constexpr std::size_t kNodeCost = 2 * sizeof(XmlNode);
constexpr std::size_t kAttrCost = 96;

// Leaves out children and text, which build_bounded counts as they arrive.
std::size_t node_cost(const XmlNode& n) {
  std::size_t cost = kNodeCost + n.name.size();
  for (const auto& [k, v] : n.attrs) cost += kAttrCost + k.size() + v.size();
  for (const auto& [k, v] : n.nsAttrs) cost += kAttrCost + k.size() + v.size();
  return cost;
}

}  // namespace

// Counts a repeated attribute each time, where node_cost sees only the one left in the map.
std::size_t xml_element_cost(std::string_view tag_content) {
  XmlEvent ev{XmlEventKind::Start, tag_content, 0};
  std::size_t cost = kNodeCost + xml_local_name(ev.name()).size();
  XmlAttributeCursor cur(tag_content);
  XmlAttribute a;
  while (cur.next(a)) cost += kAttrCost + xml_local_name(a.name).size() + a.value.size();
  return cost;
}

namespace {

// The tree from `events` (a tokenizer or a part stream), read until the bound.
template <typename Events>
ReaderResult<BoundedXmlTree> build_bounded(Events& tok, std::size_t max_bytes) {
  // Nodes are held by value and move when the vector grows, so no reference to one may be kept
  // across events.
  std::vector<XmlNode> stack;
  stack.emplace_back().name = "#root";
  std::size_t held = 0;
  auto close_top = [&] {
    // Needs an open element above the root, since the node is moved into the one below it; both
    // callers check the stack size.
    XmlNode done = std::move(stack.back());
    stack.pop_back();
    stack.back().children.push_back(std::move(done));
  };
  auto finish = [&](bool cut) {
    while (stack.size() > 1) close_top();
    return BoundedXmlTree{std::move(stack.back()), cut};
  };
  for (;;) {
    // Tested before each event, so the tree can pass the bound by one event's size. A bound
    // reached by the last event still reports a cut, and a bound of 0 returns the bare root
    // unread.
    if (held >= max_bytes) return finish(true);
    auto ev = tok.next();
    if (!ev) return std::unexpected(reader_error_generic("XML 解析失败：" + ev.error()));
    switch (ev->kind) {
      case XmlEventKind::Start:
        stack.push_back(node_from_start_tag(ev->content));
        held += node_cost(stack.back());
        break;
      case XmlEventKind::Empty:
        stack.back().children.push_back(node_from_start_tag(ev->content));
        held += node_cost(stack.back().children.back());
        break;
      case XmlEventKind::End:
        // An extra end tag is dropped here, so the root is never popped.
        if (stack.size() > 1) close_top();
        break;
      case XmlEventKind::Text: {
        const std::size_t before = stack.back().text.size();
        stack.back().text += decoded_or_raw(ev->content);
        // Counts the growth of the stored text, as decoding and UTF-8 replacement change its
        // length.
        held += stack.back().text.size() - before;
        break;
      }
      case XmlEventKind::CData: {
        const std::size_t before = stack.back().text.size();
        // CDATA is literal, so "&amp;" in it stays five characters.
        stack.back().text += utf8_lossy(ev->content);
        held += stack.back().text.size() - before;
        break;
      }
      case XmlEventKind::Eof:
        return finish(false);
      // Comments, declarations and the like add nothing, so "a<!--x-->b" gives the text "ab".
      default:
        break;
    }
  }
}

}  // namespace

ReaderResult<BoundedXmlTree> parse_xml_tree_bounded(std::string_view bytes,
                                                    std::size_t max_bytes) {
  XmlTokenizer tok(bytes, XmlOptions{.check_end_names = false});
  return build_bounded(tok, max_bytes);
}

ReaderResult<BoundedXmlTree> parse_xml_tree_bounded(XmlPartStream& part, std::size_t max_bytes) {
  return build_bounded(part, max_bytes);
}

ReaderResult<XmlNode> parse_xml_tree(std::string_view bytes) {
  // SIZE_MAX serves as no bound, which is why `cut` is not passed on.
  auto tree = parse_xml_tree_bounded(bytes, SIZE_MAX);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return std::move(tree->root);
}

// The pointer leads into node.children and is invalid once that vector changes.
const XmlNode* child_by_name(const XmlNode& node, std::string_view name) {
  for (const auto& c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

const XmlNode* find_child(const XmlNode& node, std::string_view name) {
  // Depth is bounded by the tokenizer's nesting cap, so recursion stays shallow.
  for (const auto& c : node.children) {
    // A child is tested before its own descendants, and a whole subtree before the next sibling. A
    // "c" inside the first child is therefore found ahead of a direct child "c" that follows it;
    // child_by_name would return the latter.
    if (c.name == name) return &c;
    if (const XmlNode* hit = find_child(c, name)) return hit;
  }
  return nullptr;
}

std::optional<std::string> node_attr(const XmlNode& node, std::string_view name) {
  auto it = node.attrs.find(std::string(name));
  if (it == node.attrs.end()) return std::nullopt;
  return it->second;
}

// Finds the attribute under any prefix, but not an unprefixed one, which only node_attr sees.
std::optional<std::string> node_ns_attr(const XmlNode& node, std::string_view local_name) {
  auto it = node.nsAttrs.find(std::string(local_name));
  if (it == node.nsAttrs.end()) return std::nullopt;
  return it->second;
}

}  // namespace kl
