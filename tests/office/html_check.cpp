/*
 * Walks a piece of HTML once, byte by byte, and either collects the tag and attribute names in it
 * or stops at the first thing outside a narrow grammar. The scan judges form only, so a
 * well-formed script tag passes it. Refusing such a name is left to names_outside, which compares
 * the collected sets with one of the two fixed vocabularies. A caller therefore scans first,
 * checks that the result holds a value, and then compares.
 */
#include "office/html_check.hpp"

namespace kl::testing {
namespace {

// Capitals are left out, so "<P>" yields an empty name and is refused.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::expected<HtmlNames, std::string> scan_office_html(std::string_view html) {
  HtmlNames names;
  std::size_t i = 0;
  // Captures i by reference, so the message gives the position at the moment of failure and up to
  // 40 bytes from there.
  auto fail = [&](std::string what) {
    return std::unexpected(what + " at byte " + std::to_string(i) + ": " +
                           std::string(html.substr(i, 40)));
  };
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      bool ok = false;
      for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
        if (html.substr(i).starts_with(e)) {
          i += e.size();
          ok = true;
          break;
        }
      if (!ok) return fail("unknown reference");
      continue;
    }
    if (c == '>' || c == '"' || c == '\'') return fail("loose markup character");
    if (c != '<') {
      ++i;
      continue;
    }
    ++i;
    // A closing tag takes the same path as an opening one: "</p>" adds p again, which the set
    // absorbs. Nesting is not compared.
    if (i < html.size() && html[i] == '/') ++i;
    const std::size_t name_at = i;
    while (i < html.size() && name_char(html[i])) ++i;
    if (i == name_at) return fail("tag without a name");
    names.tags.insert(std::string(html.substr(name_at, i - name_at)));
    while (true) {
      while (i < html.size() && html[i] == ' ') ++i;
      if (i >= html.size()) return fail("unclosed tag");
      if (html[i] == '>') {
        ++i;
        break;
      }
      const std::size_t attr_at = i;
      while (i < html.size() && name_char(html[i])) ++i;
      // A self-closing "<br/>" also ends here, since the slash cannot begin an attribute name.
      if (i == attr_at) return fail("bad attribute name");
      names.attrs.insert(std::string(html.substr(attr_at, i - attr_at)));
      if (html.substr(i, 2) != "=\"") return fail("attribute without a quoted value");
      i += 2;
      const std::size_t close = html.find('"', i);
      if (close == std::string_view::npos) return fail("unclosed attribute value");
      const std::string_view value = html.substr(i, close - i);
      if (value.find_first_of("<>'") != std::string_view::npos)
        return fail("markup character in an attribute value");
      i = close + 1;
    }
  }
  return names;
}

const HtmlNames& docx_vocabulary() {
  static const HtmlNames v{{"div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "span", "strong", "em",
                            "br", "table", "tr", "th", "td", "img"},
                           {"class", "data-page", "src", "alt", "style"}};
  return v;
}

const HtmlNames& pptx_vocabulary() {
  static const HtmlNames v{{"div", "section", "span", "h2", "p", "br", "img", "table", "thead",
                            "tbody", "tr", "th", "td", "details", "summary"},
                           {"class", "data-idx", "data-page", "data-lvl", "src", "alt", "colspan",
                            "rowspan"}};
  return v;
}

// Tags come before attributes, each group in the sorted order of its set and each name followed by
// a space, as in "<script> onerror= ".
std::string names_outside(const HtmlNames& found, const HtmlNames& allowed) {
  std::string out;
  for (const auto& t : found.tags)
    if (!allowed.tags.contains(t)) out += "<" + t + "> ";
  for (const auto& a : found.attrs)
    if (!allowed.attrs.contains(a)) out += a + "= ";
  return out;
}

}  // namespace kl::testing
