// Escaping of text placed into XML or HTML markup (element text and quoted attributes).
#pragma once

#include <string>
#include <string_view>

namespace kl {

// & < > " ' replaced by &amp; &lt; &gt; &quot; &#39;; everything else copied. Appended to `out`.
inline void append_xml_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// The same as a new string.
inline std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  append_xml_escaped(out, text);
  return out;
}

}  // namespace kl
