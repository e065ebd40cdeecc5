/*
 * Replaces image, script and link tags whose quoted address starts with http or https by a
 * placeholder or an HTML comment, and counts each kind. The three passes run in turn over one
 * string, each working on the result of the pass before. The style block goes in last, right
 * behind the first kHead match or, with no match, at the very start of the text.
 */
#include <re2/re2.h>

#include "base/markup.hpp"
#include "reader/engine/text/text_engine.hpp"

namespace kl {
namespace {

// Replaces every match (leftmost first, not overlapping) by what `make` builds from the match's
// groups; returns the number of replacements.
template <typename Make>
std::uint32_t replace_all(std::string& text, const RE2& re, Make make) {
  const int groups = re.NumberOfCapturingGroups();
  // Slot 0 takes the whole match and the groups follow it, hence one slot more than the pattern
  // has groups.
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups) + 1);
  std::string out;
  std::uint32_t count = 0;
  // The pieces in m point into text, so text must stay unchanged until the loop is over and out is
  // moved in.
  const re2::StringPiece input(text);
  std::size_t pos = 0;
  while (pos <= input.size() &&
         re.Match(input, pos, input.size(), RE2::UNANCHORED, m.data(), groups + 1)) {
    const std::size_t start = static_cast<std::size_t>(m[0].data() - input.data());
    out.append(text, pos, start - pos);
    out += make(m);
    ++count;
    pos = start + m[0].size();
    if (m[0].empty()) {  // never loops on an empty match
      if (pos < input.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (count == 0) return 0;
  // An empty match at the very end leaves pos at size + 1, where append would throw out_of_range.
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  text = std::move(out);
  return count;
}

}  // namespace

const std::string_view kOfflineStyleBlock =
    "<style>\n"
    "      .tl-offline{display:flex;flex-direction:column;gap:4px;border:1.5px dashed #c9d0d9;"
    "background:#f6f8fa;border-radius:9px;padding:14px;color:#6a7482;font-size:12px;margin:8px 0;"
    "font-family:system-ui,sans-serif}\n"
    "      .tl-offline span{color:#2f6fed;word-break:break-all}\n"
    "    </style>";

OfflineHtml rewrite_html_offline(std::string_view html) {
  // Group 1 holds the address from double quotes and group 2 the one from single quotes; both
  // start after the scheme, so the placeholder shows the address without it.
  static const RE2 kImg(
      R"re((?i)<img\b[^>]*\bsrc=(?:"https?://([^"]*)"|'https?://([^']*)')[^>]*>)re");
  static const RE2 kScript(
      R"re((?i)<script\b[^>]*\bsrc=(?:"https?://[^"]*"|'https?://[^']*')[^>]*>\s*</script>)re");
  static const RE2 kLink(
      R"re((?i)<link\b[^>]*\bhref=(?:"https?://[^"]*"|'https?://[^']*')[^>]*>)re");
  static const RE2 kHead(R"re((?i)<head[^>]*>)re");

  OfflineHtml out;
  out.text = std::string(html);
  out.stats.images_replaced = replace_all(out.text, kImg, [](const auto& m) {
    const re2::StringPiece addr = m[1].data() ? m[1] : m[2];  // the group that took part
    return "<div class=\"tl-offline\"><b>外链图片已离线化</b><span>" +
           xml_escape(std::string_view(addr.data() ? addr.data() : "", addr.size())) +
           "</span></div>";
  });
  out.stats.scripts_removed = replace_all(
      out.text, kScript, [](const auto&) { return std::string("<!-- 外链脚本已移除 -->"); });
  out.stats.links_removed = replace_all(
      out.text, kLink, [](const auto&) { return std::string("<!-- 外链样式已移除 -->"); });
  re2::StringPiece head;
  if (kHead.Match(out.text, 0, out.text.size(), RE2::UNANCHORED, &head, 1)) {
    // The offset is worked out before the insert, which may move the buffer that head points into.
    const std::size_t end = static_cast<std::size_t>(head.data() - out.text.data()) + head.size();
    out.text.insert(end, kOfflineStyleBlock);
  } else {
    out.text.insert(0, kOfflineStyleBlock);
  }
  return out;
}

}  // namespace kl
