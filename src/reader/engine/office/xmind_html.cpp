/*
 * Turns the JSON of a mind map into nested HTML lists. The entry points narrow step by step:
 * package bytes to the content part, its text to a parsed array of sheets, and each sheet's root
 * topic to a list. All sheets append to one string, whose size is measured against the budget both
 * between sheets and between topics. Nothing is written until the nesting check and the parse have
 * passed.
 */
#include "reader/engine/office/xmind_html.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/markup.hpp"
#include "reader/container/opc_package.hpp"
#include "base/json_outline.hpp"
#include "reader/engine/office/office_html.hpp"

namespace kl {
namespace {

using Json = nlohmann::json;

ReaderError parse_failed(const std::string& why) {
  return reader_error_generic(std::string(kXmindParseFailed) + why);
}

// Escaped for HTML. A missing or non-string title gives empty text, so the topic still gets its
// list item and its children stay in place.
std::string title_of(const Json& topic) {
  if (topic.is_object()) {
    auto it = topic.find("title");
    if (it != topic.end() && it->is_string()) return xml_escape(it->get_ref<const std::string&>());
  }
  return {};
}

// Points into the parsed document, which must outlive the walk. A non-null result is an array with
// at least one element, so no empty list is opened.
const Json* attached_of(const Json& topic) {
  if (!topic.is_object()) return nullptr;
  auto children = topic.find("children");
  if (children == topic.end() || !children->is_object()) return nullptr;
  auto attached = children->find("attached");
  if (attached == children->end() || !attached->is_array() || attached->empty()) return nullptr;
  return &*attached;
}

// One topic and its attached subtopics, depth 1 for the root, with an explicit stack rather
// than recursion. Once the HTML passes `budget` bytes no further topic is written: the open
// lists are closed and false is answered.
bool render_topics(const Json& root, std::string& html, std::size_t budget) {
  struct Frame {
    const Json* list;  // the attached array being walked
    std::size_t next;
  };
  // A topic with children leaves its li and ul open and pushes one frame, so each frame on the
  // stack stands for exactly one "</ul></li>" still owed.
  auto open_topic = [&](const Json& topic, std::size_t depth, std::vector<Frame>& stack) {
    // Depth classes stop at 6: a topic at depth 9 gets tl-doc-xm-d6.
    html += "<li><span class=\"tl-doc-xm-d" + std::to_string(std::min<std::size_t>(depth, 6)) +
            "\">" + title_of(topic) + "</span>";
    if (const Json* attached = attached_of(topic)) {
      html += "<ul class=\"tl-doc-xm-ul\">";
      stack.push_back({attached, 0});
    } else {
      html += "</li>";
    }
  };
  std::vector<Frame> stack;
  open_topic(root, 1, stack);
  while (!stack.empty()) {
    if (html.size() > budget) {
      for (std::size_t i = 0; i < stack.size(); ++i) html += "</ul></li>";
      return false;
    }
    Frame& top = stack.back();
    if (top.next < top.list->size()) {
      // The index moves on before open_topic, whose push may reallocate the stack and leave top
      // dangling. The child lives in the document and is unaffected.
      const Json& child = (*top.list)[top.next++];
      // With only the root's frame on the stack, a child gets depth 2.
      open_topic(child, stack.size() + 1, stack);
    } else {
      stack.pop_back();
      html += "</ul></li>";
    }
  }
  return true;
}

}  // namespace

ReaderResult<XmindHtml> render_xmind_json(std::string_view text, std::size_t budget) {
  // A depth of 512 passes and 513 is refused.
  if (outline_json(text, kXmindMaxDepth).depth > kXmindMaxDepth)
    return std::unexpected(parse_failed("嵌套超过 " + std::to_string(kXmindMaxDepth) + " 层"));
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(parse_failed(e.what()));
  }
  if (!doc.is_array()) return std::unexpected(parse_failed("顶层不是数组"));
  XmindHtml out;
  std::string& html = out.html;
  const std::size_t n = doc.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A root without children pushes no frame, so render_topics answers true whatever the size;
    // this check then stops the next sheet.
    if (html.size() > budget) {
      out.truncated = true;
      break;
    }
    const Json& sheet = doc[i];
    if (!sheet.is_object()) continue;
    auto title = sheet.find("title");
    // A lone sheet gets no heading. The number is the place in the array, so skipped entries still
    // count.
    if (title != sheet.end() && title->is_string() && n >= 2)
      html += "<h2 class=\"tl-doc-sheet\">" + std::to_string(i + 1) + ". " +
              xml_escape(title->get_ref<const std::string&>()) + "</h2>";
    auto root = sheet.find("rootTopic");
    if (root != sheet.end()) {
      html += "<ul class=\"tl-doc-xm-root\">";
      const bool whole = render_topics(*root, html, budget);
      html += "</ul>";
      if (!whole) {
        out.truncated = true;
        break;
      }
    }
  }
  // Truncation needs more bytes than the budget, so a cut outline is never empty here.
  if (html.empty())
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kTitleNoContent, kXmindEmpty));
  if (out.truncated) html += kOfficeTruncatedNoteHtml;
  return out;
}

ReaderResult<XmindHtml> render_xmind_html(std::span<const std::uint8_t> bytes,
                                          std::size_t budget) {
  auto package = open_opc_package(bytes);
  if (!package) return std::unexpected(std::move(package.error()));
  auto part = read_opc_part(*package, "content.json");
  if (!part)
    return std::unexpected(
        reader_error_str(ReaderErrorKind::UnsupportedLayout, kTitleOldXmind, kXmindNoContent));
  return render_xmind_json(
      std::string_view(reinterpret_cast<const char*>(part->data()), part->size()), budget);
}

// The truncated flag is dropped, but the note stays in the HTML.
ReaderResult<std::string> render_xmind(std::span<const std::uint8_t> bytes) {
  auto out = render_xmind_html(bytes);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::move(out->html);
}

}  // namespace kl
