#include "reader/container/xml_prolog.hpp"

#include <string>
#include <string_view>

namespace kl {
namespace {

// Written by hand rather than with an XML library: the question is only what comes before the
// root element, which a full parser answers by reading (and, for libxml2 and expat, by
// processing) the very declarations this refuses; a scanner of a few token kinds, linear in the
// window and holding no memory, answers it without interpreting any of them.
class Units {
 public:
  Units(std::string_view b, std::size_t width, bool big) : b_(b), width_(width), big_(big) {}
  std::size_t size() const { return b_.size() / width_; }
  // The code unit at `i` when it is ASCII, else 0x80 (any other character: none of the tokens
  // looked for contains one).
  unsigned at(std::size_t i) const {
    const std::size_t base = i * width_;
    unsigned ascii = 0x80;
    bool others_zero = true;
    for (std::size_t k = 0; k < width_; ++k) {
      const auto byte = static_cast<unsigned char>(b_[base + k]);
      const bool low = big_ ? k + 1 == width_ : k == 0;
      if (low) ascii = byte;
      else if (byte != 0) others_zero = false;
    }
    return others_zero && ascii < 0x80 ? ascii : 0x80;
  }
  bool has(std::size_t i, std::string_view s) const {
    if (i + s.size() > size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k)
      if (at(i + k) != static_cast<unsigned char>(s[k])) return false;
    return true;
  }
  bool has_ci(std::size_t i, std::string_view s) const {
    if (i + s.size() > size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k) {
      unsigned c = at(i + k);
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
      if (c != static_cast<unsigned char>(s[k])) return false;
    }
    return true;
  }

 private:
  std::string_view b_;
  std::size_t width_;
  bool big_;
};

bool space(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

XmlProlog scan(const Units& u, std::size_t i, std::size_t limit) {
  const std::size_t n = u.size();
  // The position after `close` searched from `from`; n when it never comes, limit + 1 when
  // it lies past the window.
  auto after = [&](std::size_t from, std::string_view close) -> std::size_t {
    for (std::size_t k = from; k < n; ++k) {
      if (k >= limit) return limit + 1;
      if (u.has(k, close)) return k + close.size();
    }
    return n;
  };
  for (;;) {
    while (i < n && i < limit && space(u.at(i))) ++i;
    if (i >= n) return XmlProlog::Plain;
    if (i >= limit) return XmlProlog::Undecided;
    if (u.at(i) != '<') return XmlProlog::Plain;  // text before the root: not well-formed
    if (u.has(i, "<?")) {
      i = after(i + 2, "?>");
    } else if (u.has(i, "<!--")) {
      i = after(i + 4, "-->");
    } else if (u.has_ci(i, "<!DOCTYPE")) {
      // An internal subset is refused wherever its bracket stands, even inside what looks like
      // a quoted identifier: no real public or system identifier holds one.
      char quote = 0;
      std::size_t k = i + 9;
      for (; k < n; ++k) {
        if (k >= limit) return XmlProlog::Undecided;
        const unsigned c = u.at(k);
        if (c == '[') return XmlProlog::Declarations;
        if (quote) {
          if (c == static_cast<unsigned char>(quote)) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = static_cast<char>(c);
        } else if (c == '>') {
          break;
        } else if (c == '<') {
          return XmlProlog::Declarations;  // a declaration inside the doctype without brackets
        }
      }
      i = k + 1;
    } else if (u.has(i, "<!")) {
      return XmlProlog::Declarations;  // ENTITY, ELEMENT, ATTLIST... outside a doctype
    } else {
      return XmlProlog::Plain;  // the root element
    }
    if (i > limit) return XmlProlog::Undecided;
    if (i >= n) return XmlProlog::Plain;
  }
}

}  // namespace

XmlProlog scan_xml_prolog(std::string_view b, std::size_t window) {
  auto byte = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  // Byte-order marks first, then the first character "<" in the widths the parser detects.
  if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF)
    return scan(Units(b, 4, true), 1, window / 4);
  if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00)
    return scan(Units(b, 4, false), 1, window / 4);
  if (byte(0) == 0xFE && byte(1) == 0xFF) return scan(Units(b, 2, true), 1, window / 2);
  if (byte(0) == 0xFF && byte(1) == 0xFE) return scan(Units(b, 2, false), 1, window / 2);
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return scan(Units(b.substr(3), 1, false), 0, window);
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == '<')
    return scan(Units(b, 4, true), 0, window / 4);
  if (byte(0) == '<' && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
    return scan(Units(b, 4, false), 0, window / 4);
  if (byte(0) == 0 && byte(1) == '<') return scan(Units(b, 2, true), 0, window / 2);
  if (byte(0) == '<' && byte(1) == 0) return scan(Units(b, 2, false), 0, window / 2);
  // EBCDIC "<?xm": an encoding the parser reads and this scanner does not.
  if (byte(0) == 0x4C && byte(1) == 0x6F && byte(2) == 0xA7 && byte(3) == 0x94) return XmlProlog::Undecided;
  return scan(Units(b, 1, false), 0, window);
}

bool xml_mime(std::string_view mime) {
  std::string_view m = mime.substr(0, mime.find(';'));
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  std::string lower(m);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view l = lower;
  return l == "text/xml" || l == "application/xml" || l.ends_with("+xml") || l == "image/svg" ||
         l == "text/xsl" || l == "application/xslt";
}

}  // namespace kl
