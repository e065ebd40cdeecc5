// Escaping of text placed into XML or HTML markup (element text and quoted attributes).
#pragma once

#include <string>
#include <string_view>

namespace kl {

// & < > " ' replaced by &amp; &lt; &gt; &quot; &#39;; everything else copied. Appended to `out`.
inline void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the run of characters copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// The same as a new string.
inline std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  append_xml_escaped(out, text);
  return out;
}

}  // namespace kl
