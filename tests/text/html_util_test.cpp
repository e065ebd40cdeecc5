/*
 * Checks the way from the raw bytes of a web page to plain text: picking an encoding from a
 * byte-order mark, a meta declaration or detection, expanding entities, cutting out elements and
 * gathering text segments. The last two tests cover the label lookup and the decoding of legacy
 * encodings by name. Inputs are short literals with exact outputs, except where detection has the
 * last word and only part of the result is fixed. The tests share no state and can run in any
 * order.
 */
#include "text/html_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/web_encoding.hpp"

namespace kl {
namespace {

TEST(DecodeHtmlBytes, Rules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Puts the late declaration more than 2100 bytes into the page.
  const std::string pad(2100, ' ');
  // The UTF-16 input gives its length, 8, because the literal holds zero bytes. An empty charset
  // is passed over for the next declaration, and a declared utf-16 is read as UTF-8. The meta tag
  // itself stays in the text.
  const std::vector<Case> cases = {
      {"utf8 mark removed", "\xEF\xBB\xBF<p>\xC3\xA9</p>", "<p>\xC3\xA9</p>"},
      {"same without mark", "<p>\xC3\xA9</p>", "<p>\xC3\xA9</p>"},
      {"utf16le mark", std::string("\xFF\xFE<\0p\0>\0", 8), "<p>"},
      {"windows-1252 meta", "<meta charset=\"windows-1252\"><p>\xE9</p>",
       "<meta charset=\"windows-1252\"><p>\xC3\xA9</p>"},
      {"http-equiv form", "<meta content='text/html; charset=ISO-8859-1'>\xE9",
       "<meta content='text/html; charset=ISO-8859-1'>\xC3\xA9"},
      {"empty then gbk", "<meta charset=\"\"><meta charset=gbk>\xD6\xD0",
       "<meta charset=\"\"><meta charset=gbk>\xE4\xB8\xAD"},
      {"utf-16 declared is utf-8", "<meta charset=\"utf-16\"><p>\xC3\xA9</p>",
       "<meta charset=\"utf-16\"><p>\xC3\xA9</p>"},
      {"declaration past the window", "<!--" + pad + "--><meta charset=windows-1252>ok",
       "<!--" + pad + "--><meta charset=windows-1252>ok"},
      {"spaces around =", "<meta charset \t= \tlatin1>\xE9", "<meta charset \t= \tlatin1>\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_bytes(c.bytes), c.text) << c.name;
    // The same input as a temporary must give the same text as the named string above.
    EXPECT_EQ(decode_html_bytes(std::string(c.bytes)), c.text) << c.name << " (moved in)";
  }
}

TEST(DecodeHtmlBytes, Utf8DeclarationOnBadBytesFallsToDetection) {
  // E9 followed by < is not valid UTF-8, so the declared encoding cannot be right. The encoding
  // that detection settles on is left open; only the ASCII part is compared.
  const std::string bytes = "<meta charset=utf-8><p>caf\xE9</p>";
  const std::string text = decode_html_bytes(bytes);
  EXPECT_EQ(text.find('\xE9'), std::string::npos);  // decoded, not copied
  EXPECT_NE(text.find("<p>caf"), std::string::npos);
}

TEST(DecodeHtmlBytes, UnclosedQuoteRunsToWindowEnd) {
  // The value runs to the end of the window and names no encoding: rules 5 and 6 decide.
  const std::string bytes = "<meta charset=\"gbk>\xC3\xA9";
  // C3 A9 is valid UTF-8 and comes back unchanged; read as GBK it would have become one Chinese
  // character.
  EXPECT_EQ(decode_html_bytes(bytes), bytes);
}

TEST(DecodeEntities, Table) {
  struct Case {
    std::string in, out;
  };
  // One pass only: &amp;lt; gives &lt; and not <. Names are matched by case, so &AMP; stays.
  // Numbers that are no scalar value stay as written: a surrogate, 110000, and 4294967296, which
  // is 2^32 and would wrap to 0 in 32 bits.
  const std::vector<Case> cases = {
      {"no ampersand", "no ampersand"},
      {"&amp;lt;", "&lt;"},
      {"&AMP;", "&AMP;"},
      {"a&nbsp;b", "a b"},
      {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
      {"&#xD800;", "&#xD800;"},
      {"&#;&#x;", "&#;&#x;"},
      {"&abcdefghij;", "&abcdefghij;"},
      {"&unknown; rest", "&unknown; rest"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"tail &", "tail &"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#x110000;", "&#x110000;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
    std::string appended = "x&amp;";  // what the buffer held is left as it was
    decode_entities_append(appended, c.in);
    EXPECT_EQ(appended, "x&amp;" + c.out) << c.in;
  }
}

TEST(StripElements, Table) {
  // The whole element, markup inside its strings included, becomes one space, so the words on
  // either side do not run together.
  EXPECT_EQ(strip_elements("a<script type=x>var s='<p>';</script>b", {"script"}), "a b");
  EXPECT_EQ(strip_elements("a<SCRIPT>x\ny</Script >b<script>c</script>d", {"script"}), "a b d");
  // A namespace prefix does not hide the element, but a longer name such as scripts is a different
  // one, and an element without an end tag is left alone.
  EXPECT_EQ(strip_elements("<svg:style>x</svg:style>k", {"style"}), " k");
  EXPECT_EQ(strip_elements("<scripts>x</scripts>", {"script"}), "<scripts>x</scripts>");
  EXPECT_EQ(strip_elements("<script>open", {"script"}), "<script>open");
  EXPECT_EQ(strip_elements("<a.b>x</a.b>", {"a.b"}), " ");
  EXPECT_EQ(strip_elements("<style>s</style><head>h</head>", {"style", "head"}), "  ");
}

TEST(PushTextSegment, SkipsBlank) {
  std::vector<std::string> segs;
  push_text_segment(segs, "");
  // E3 80 80 is the ideographic space U+3000, which counts as blank here, as does an entity that
  // decodes to a space.
  push_text_segment(segs, " \n\t\xE3\x80\x80");
  push_text_segment(segs, "&nbsp;");
  push_text_segment(segs, "a &amp; b");
  EXPECT_EQ(segs, std::vector<std::string>{"a & b"});
}

TEST(WebEncoding, Labels) {
  // Labels are trimmed and matched without regard to case, and several labels lead to one encoding
  // name. Unknown and empty labels give no value.
  EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("GB2312"), "GBK");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("x-mac-ukrainian"), "x-mac-cyrillic");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

TEST(WebEncoding, LegacyDecodes) {
  EXPECT_EQ(decode_web("\x80\xE9", "windows-1252").text, "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(decode_web("\x82\xA0", "Shift_JIS").text, "\xE3\x81\x82");  // あ
  EXPECT_EQ(decode_web("\xC1", "KOI8-R").text, "\xD0\xB0");             // а
  // A lead byte with nothing after it: decoding still returns, and the flag tells that something
  // was lost.
  const auto bad = decode_web("\x82", "Shift_JIS");
  EXPECT_FALSE(bad.lossless);
  EXPECT_EQ(decode_web("abc", "replacement").text, "\xEF\xBF\xBD");
  std::string used;
  // The mark outranks the encoding passed in, is removed from the text, and the encoding really
  // used is reported through the pointer.
  EXPECT_EQ(decode_web_bom(std::string("\xFE\xFF\x00\x41", 4), "GBK", &used).text, "A");
  EXPECT_EQ(used, "UTF-16BE");
}

}  // namespace
}  // namespace kl
