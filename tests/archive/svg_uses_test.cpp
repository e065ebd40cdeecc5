// The `<use>` bound of SVG pictures: chains under and over the budget, reference cycles, both
// spellings of the reference, symbols, pictures carried in "data:" URLs, and the exact count of
// what an expansion adds.
#include <gtest/gtest.h>

#include <string>

#include "reader/container/svg_uses.hpp"

namespace kl {
namespace {

// Leaves the root element open, so each user appends a body and the closing tag. Only the xlink
// prefix is bound here, which means the l:href case below is recognised without a declaration for
// its prefix.
constexpr const char* kHead =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";

// `levels` groups, each holding `fan` references to the one before: fan^levels shapes drawn
// by one `<use>` of the last. `tag` is the group element, `attr` the reference attribute.
std::string chain(int levels, int fan, const std::string& attr = "href",
                  const std::string& tag = "g") {
  // u0 is the bottom of the chain and holds the single real shape. With levels 2 and fan 10, u1
  // refers to u0 ten times and u2 to u1 ten times, so the final use draws 100 rects from a short
  // text.
  std::string s = std::string(kHead) + "<defs><" + tag +
                  " id=\"u0\"><rect width=\"1\" height=\"1\"/></" + tag + ">";
  for (int i = 1; i <= levels; ++i) {
    s += "<" + tag + " id=\"u" + std::to_string(i) + "\">";
    for (int k = 0; k < fan; ++k) s += "<use " + attr + "=\"#u" + std::to_string(i - 1) + "\"/>";
    s += "</" + tag + ">";
  }
  // This use stands outside the defs and starts the expansion. The cases that rewrite or truncate
  // a chain rely on it being the last thing before the closing tag.
  return s + "</defs><use " + attr + "=\"#u" + std::to_string(levels) + "\"/></svg>";
}

// Takes three bytes as 24 bits and emits four 6-bit digits, then pads a remainder of one or two
// bytes. The single byte "a" (0x61) becomes 0x610000, whose top two digits are 24 and 16, giving
// "YQ==".
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string percent(std::string_view in) {
  std::string out;
  // The byte is read as unsigned since isalnum is undefined for negative values other than EOF,
  // and since a sign-extended value would print more than two hex digits.
  for (unsigned char c : in) {
    // Everything outside this small set is escaped. That matters most for the double quote, which
    // would end the href attribute, and for "#", which would start a URL fragment.
    if (std::isalnum(c) || c == '/' || c == '.' || c == '=' || c == ' ')
      out += char(c);
    else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The URL goes into a double-quoted attribute unescaped, so it must not contain a double quote;
// base64 and percent output never do.
std::string with_image(const std::string& url) {
  return std::string(kHead) + "<image width=\"10\" height=\"10\" href=\"" + url + "\"/></svg>";
}

// Puts a little-endian byte order mark first, then a zero byte after each character. This is valid
// for ASCII input; the bytes of a multi-byte UTF-8 character would each become a unit of their
// own.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += c, out += '\0';
  return out;
}

TEST(SvgUses, VerdictsByShape) {
  // A small inner document with entity declarations and no use elements. Carried in a data: URL,
  // it must come back as Declarations, which shows that the prolog of an embedded picture is
  // examined too.
  const std::string laughs_inner =
      "<!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><svg "
      "xmlns=\"http://www.w3.org/2000/svg\"><text>&b;</text></svg>";
  // The narrow chains show that nesting costs as well as fan-out. chain(n, 1) has one rect, yet
  // group i draws 2 + 2i elements and the groups inside defs are counted too: 200 levels come to
  // about 41,000 elements and 20,000 levels to about 400 million, against a default budget of
  // 100,000. With a fan of 2, 12 levels give about 61,000 and 14 levels about 246,000.
  struct Case {
    const char* name;
    std::string svg;
    SvgUseVerdict verdict;
  } cases[] = {
      {"no use", std::string(kHead) + "<rect/><circle/></svg>", SvgUseVerdict::Bounded},
      {"chain of 4 under budget", chain(4, 10), SvgUseVerdict::Bounded},
      {"chain of 5 over budget", chain(5, 10), SvgUseVerdict::OverBudget},
      {"chain of 6 over budget", chain(6, 10), SvgUseVerdict::OverBudget},
      {"chain of 6, xlink:href", chain(6, 10, "xlink:href"), SvgUseVerdict::OverBudget},
      {"chain of 4, xlink:href", chain(4, 10, "xlink:href"), SvgUseVerdict::Bounded},
      {"any prefix of the link namespace", chain(6, 10, "l:href"), SvgUseVerdict::OverBudget},
      {"nested symbols", chain(6, 10, "href", "symbol"), SvgUseVerdict::OverBudget},
      {"long narrow chain", chain(20000, 1), SvgUseVerdict::OverBudget},
      {"narrow chain under budget", chain(200, 1), SvgUseVerdict::Bounded},
      {"fan of 2, 14 levels", chain(14, 2), SvgUseVerdict::OverBudget},
      {"fan of 2, 12 levels", chain(12, 2), SvgUseVerdict::Bounded},
      {"self reference", std::string(kHead) + "<use id=\"a\" href=\"#a\"/></svg>",
       SvgUseVerdict::Cycle},
      {"reference to an ancestor",
       std::string(kHead) + "<g id=\"a\"><g><use href=\"#a\"/></g></g></svg>",
       SvgUseVerdict::Cycle},
      {"mutual references",
       std::string(kHead) +
           "<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g></svg>",
       SvgUseVerdict::Cycle},
      {"three-step cycle through defs",
       std::string(kHead) +
           "<defs><g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#c\"/></g><symbol "
           "id=\"c\"><use href=\"#a\"/></symbol></defs></svg>",
       SvgUseVerdict::Cycle},
      {"missing target", std::string(kHead) + "<use href=\"#nowhere\"/></svg>",
       SvgUseVerdict::Bounded},
      {"another document", std::string(kHead) + "<use href=\"other.svg#a\"/></svg>",
       SvgUseVerdict::Bounded},
      {"escaped reference",
       [] {
         std::string s = chain(6, 10);
         // Matches just the final use, whose target is then spelled with two layers of escaping:
         // the character reference gives "#" and %36 gives "6", so the reference reads "#u6"
         // again. A scan that skipped either decoding would see a missing target and call the
         // picture bounded.
         const std::string from = "href=\"#u6\"/></svg>";
         return s.replace(s.find(from), from.size(), "href=\"&#x23;u%36\"/></svg>");
       }(),
       SvgUseVerdict::OverBudget},
      {"cut short after the bomb", chain(6, 10).substr(0, chain(6, 10).size() - 6),
       SvgUseVerdict::OverBudget},
      {"UTF-16", utf16le(chain(6, 10)), SvgUseVerdict::OverBudget},
      {"UTF-16 harmless", utf16le(chain(2, 10)), SvgUseVerdict::Bounded},
      {"data: URL, base64", with_image("data:image/svg+xml;base64," + base64(chain(6, 10))),
       SvgUseVerdict::OverBudget},
      {"data: URL, percent-encoded", with_image("data:image/svg+xml," + percent(chain(6, 10))),
       SvgUseVerdict::OverBudget},
      {"data: URL, charset and case",
       with_image("DATA:Image/SVG+XML;charset=utf-8;base64," + base64(chain(6, 10))),
       SvgUseVerdict::OverBudget},
      {"data: URL harmless", with_image("data:image/svg+xml;base64," + base64(chain(2, 10))),
       SvgUseVerdict::Bounded},
      {"data: URL with a cycle",
       with_image("data:image/svg+xml," +
                  percent(std::string(kHead) + "<use id=\"a\" href=\"#a\"/></svg>")),
       SvgUseVerdict::Cycle},
      {"data: URL declaring entities", with_image("data:image/svg+xml," + percent(laughs_inner)),
       SvgUseVerdict::Declarations},
      {"data: URL in a data: URL",
       with_image("data:image/svg+xml;base64," +
                  base64(with_image("data:image/svg+xml;base64," + base64(chain(6, 10))))),
       SvgUseVerdict::OverBudget},
      {"a use of a data: document",
       std::string(kHead) + "<use href=\"data:image/svg+xml;base64," + base64(chain(6, 10)) +
           "#u6\"/></svg>",
       SvgUseVerdict::OverBudget},
      {"data: PNG is not followed", with_image("data:image/png;base64,iVBORw0KGgo="),
       SvgUseVerdict::Bounded},
      {"many uses of a many-times-used picture",
       [] {
         // Each `<use>` of the image costs the picture it draws.
         std::string s = std::string(kHead) +
                         "<defs><image id=\"p\" href=\"data:image/svg+xml;base64," +
                         base64(chain(3, 10)) + "\"/></defs>";
         // The embedded chain(3, 10) draws 6,799 elements and is within budget alone, but 200 uses
         // of it pass a million. If the image counted as one element, the uses would add only a
         // few hundred and the picture would pass.
         for (int i = 0; i < 200; ++i) s += "<use href=\"#p\"/>";
         return s + "</svg>";
       }(),
       SvgUseVerdict::OverBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_svg_uses(c.svg).verdict, c.verdict);
    // The refusal text must exist exactly when the verdict is not Bounded, so a caller of
    // svg_use_refusal and a caller of check_svg_uses cannot disagree about a picture.
    EXPECT_EQ(svg_use_refusal(c.svg).has_value(), c.verdict != SvgUseVerdict::Bounded);
  }
}

// elements is the number of elements written in the source, and copies is what the uses draw on
// top of that. The sum of both is the size of the drawing, with content inside defs counted even
// though it is not shown directly.
TEST(SvgUses, CountsWhatAnExpansionAdds) {
  struct Case {
    std::string svg;
    std::size_t elements;
    std::uint64_t copies;
  } cases[] = {
      // svg, g, 2 rects, 2 uses each drawing the group (1 + 3)
      {std::string(kHead) +
           "<g id=\"a\"><rect/><rect/></g><use href=\"#a\"/><use href=\"#a\"/></svg>",
       6, 6},
      // the use of a use draws the group twice over
      {std::string(kHead) +
           "<g id=\"a\"><rect/></g><use id=\"b\" href=\"#a\"/><use href=\"#b\"/></svg>",
       5, 2 + 3},
      // the first element of a name is the one referenced
      {std::string(kHead) +
           "<rect id=\"a\"/><g id=\"a\"><rect/><rect/></g><use href=\"#a\"/></svg>",
       6, 1},
      // both spellings on one element: the dearer target counts
      {std::string(kHead) +
           "<rect id=\"a\"/><g id=\"b\"><rect/></g><use href=\"#a\" xlink:href=\"#b\"/></svg>",
       5, 2},
      // svg, defs, 5 groups, a rect, 40 uses and the last use; each group i draws
      // 1 + 10 (1 + group i-1): 2, 31, 321, 3221, 32221, the last use 32222, and the drawing
      // 1 + (1 + 35796) + 32222 elements in all
      {chain(4, 10), 49, 68020 - 49},
  };
  for (const auto& c : cases) {
    // The trace is cut to 200 characters because the generated chain is much longer than the
    // handwritten cases.
    SCOPED_TRACE(c.svg.substr(0, 200));
    const auto r = check_svg_uses(c.svg);
    EXPECT_EQ(r.verdict, SvgUseVerdict::Bounded);
    EXPECT_EQ(r.elements, c.elements);
    EXPECT_EQ(r.copies, c.copies);
  }
}

TEST(SvgUses, BudgetsAreBoundsOfTheScan) {
  // More elements than the scan holds: refused without reading on.
  std::string many = kHead;
  for (int i = 0; i < 200; ++i) many += "<rect/>";
  many += "</svg>";
  SvgUseLimits small;
  // The picture has 201 elements, the root and 200 rects, and no use at all. The element limit
  // therefore works independently of the copy budget.
  small.max_elements = 100;
  EXPECT_EQ(check_svg_uses(many, small).verdict, SvgUseVerdict::TooManyElements);
  EXPECT_EQ(check_svg_uses(many).verdict, SvgUseVerdict::Bounded);
  // The copy budget is exact: 110 copies pass a budget of 110, not one of 109.
  const std::string c = chain(2, 10);  // 100 rects + 10 groups drawn by copies, + uses
  // Taken from the scan instead of being written out, so the checks below stay exact if the chain
  // changes. Counted as in the test above, the drawing has 678 elements, 27 of them written, which
  // leaves 651 copies.
  const auto copies = check_svg_uses(c).copies;
  SvgUseLimits at;
  // The budget is inclusive: a count equal to it passes, and one less is refused.
  at.copy_budget = copies;
  EXPECT_EQ(check_svg_uses(c, at).verdict, SvgUseVerdict::Bounded);
  at.copy_budget = copies - 1;
  EXPECT_EQ(check_svg_uses(c, at).verdict, SvgUseVerdict::OverBudget);
  // The messages name the reason in the same form as the declaration refusal.
  EXPECT_EQ(*svg_use_refusal(chain(6, 10)),
            "SVG 图片的 use 引用展开后超过 100000 个元素，为防止界面卡死已拒绝显示");
  EXPECT_EQ(*svg_use_refusal(std::string(kHead) + "<use id=\"a\" href=\"#a\"/></svg>"),
            "SVG 图片的 use 引用构成循环，为防止界面卡死已拒绝显示");
}

TEST(SvgUses, MediaType) {
  // Letter case and parameters after the semicolon do not matter, but the type must be the SVG
  // one: XHTML is refused here although it is XML too.
  EXPECT_TRUE(svg_mime("image/svg+xml"));
  EXPECT_TRUE(svg_mime("Image/SVG+XML; charset=utf-8"));
  EXPECT_FALSE(svg_mime("image/svg"));
  EXPECT_FALSE(svg_mime("application/xhtml+xml"));
}

}  // namespace
}  // namespace kl
