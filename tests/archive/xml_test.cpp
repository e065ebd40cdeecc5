/*
 * Checks XML reading at two levels. The tokenizer yields one event at a time with its raw content,
 * and its strict option decides whether end tags must match; the tree parser builds nodes with
 * local names and decoded text, and tolerates mismatched or missing end tags. Decoding of entities
 * and splitting of attributes are separate functions, tested on their own. Both levels share a
 * nesting limit of 4096 and report malformed markup as an error value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"

namespace kl {
namespace {

// Events as "Kind:content" lines, or "error" when tokenizing fails.
std::vector<std::string> events(std::string_view xml, bool strict) {
  // Indexed by the numeric value of the event kind, so the order must follow XmlEventKind; a kind
  // inserted there shifts the names here.
  static const char* kNames[] = {"Start",   "Empty", "End", "Text",    "CData",
                                 "Comment", "Decl",  "PI",  "DocType", "Eof"};
  XmlTokenizer tok(xml, XmlOptions{.check_end_names = strict});
  std::vector<std::string> out;
  for (;;) {
    auto ev = tok.next();
    if (!ev) {
      // Events read before the failure stay in the list, so a case can show how far the tokenizer
      // got.
      out.push_back("error");
      return out;
    }
    if (ev->kind == XmlEventKind::Eof) return out;
    out.push_back(std::string(kNames[static_cast<int>(ev->kind)]) + ":" + std::string(ev->content));
  }
}

using Lines = std::vector<std::string>;

TEST(XmlTokenizer, EventsTable) {
  // An empty lenient list falls back to the strict one, which means a case where lenient reading
  // yields no events at all cannot be expressed in this table.
  struct Case {
    const char* xml;
    Lines strict;
    Lines lenient;  // empty: same as strict
  };
  // Content is kept raw: "<b />" gives "b " with its space, attributes stay unsplit and "&e;"
  // stays undecoded. A ">" inside a quoted value, or inside a comment in the doctype subset, does
  // not end the token. "<?php" is a processing instruction although an XML declaration also starts
  // with "<?". Unclosed tokens are errors in both modes, while unclosed elements are errors in
  // strict mode alone.
  const Case cases[] = {
      {"<a x=\"1\">t</a>", {"Start:a x=\"1\"", "Text:t", "End:a"}, {}},
      {"<a/><b />", {"Empty:a", "Empty:b "}, {}},
      {"<?xml version=\"1.0\"?><r/>", {"Decl:xml version=\"1.0\"", "Empty:r"}, {}},
      {"<?php echo 1 ?><r/>", {"PI:php echo 1 ", "Empty:r"}, {}},
      {"<!--c--><r><![CDATA[<x>&amp;]]></r>",
       {"Comment:c", "Start:r", "CData:<x>&amp;", "End:r"},
       {}},
      {"<!DOCTYPE r [<!ENTITY e \"boom\"><!-- > -->]><r>&e;</r>",
       {"DocType: r [<!ENTITY e \"boom\"><!-- > -->]", "Start:r", "Text:&e;", "End:r"},
       {}},
      {"<a t='>'>x</a >", {"Start:a t='>'", "Text:x", "End:a"}, {}},
      // A mismatched end tag: an error when strict, closes the innermost element when lenient.
      {"<a><b></a>", {"Start:a", "Start:b", "error"}, {"Start:a", "Start:b", "End:a"}},
      // Extra end tags at the top level.
      {"<a/></x>", {"Empty:a", "error"}, {"Empty:a", "End:x"}},
      // Elements left open at the end.
      {"<a><b>", {"Start:a", "Start:b", "error"}, {"Start:a", "Start:b"}},
      {"<a", {"error"}, {}},
      {"<!--x", {"error"}, {}},
      {"<![CDATA[x", {"error"}, {}},
      {"<!FOO>", {"error"}, {}},
      {"< a/>", {"error"}, {}},
      {"</>", {"error"}, {}},
      {"plain", {"Text:plain"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events(c.xml, true), c.strict) << c.xml;
    EXPECT_EQ(events(c.xml, false), c.lenient.empty() ? c.strict : c.lenient) << c.xml;
  }
}

TEST(XmlTokenizer, Entities) {
  struct Case {
    const char* raw;
    const char* decoded;  // null: "cannot decode"
  };
  // The five predefined names and numeric references decode, the latter to UTF-8: U+4E2D becomes
  // three bytes and U+1F600 four. Other names fail, as do a bare ampersand, a missing semicolon or
  // digits, zero, surrogates such as D800 and values above 10FFFF.
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&apos;&quot;", "<>'\""},
      {"&#65;&#x42;&#x4e2d;", "AB\xE4\xB8\xAD"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&nbsp;", nullptr},
      {"&e;", nullptr},
      {"a & b", nullptr},
      {"&#0;", nullptr},
      {"&#xD800;", nullptr},
      {"&#x110000;", nullptr},
      {"&#12a;", nullptr},
      {"&#;", nullptr},
      {"&amp", nullptr},
  };
  for (const auto& c : cases) {
    auto got = xml_unescape(c.raw);
    // Appending to a buffer that holds text already gives the same decoding after it.
    std::string appended = "kept|";
    auto done = xml_unescape_append(appended, c.raw);
    if (c.decoded) {
      ASSERT_TRUE(got.has_value()) << c.raw;
      EXPECT_EQ(*got, c.decoded);
      ASSERT_TRUE(done.has_value()) << c.raw;
      EXPECT_EQ(appended, std::string("kept|") + c.decoded);
    } else {
      ASSERT_FALSE(got.has_value()) << c.raw;
      EXPECT_NE(got.error().find("cannot decode"), std::string::npos) << got.error();
      ASSERT_FALSE(done.has_value()) << c.raw;
      // Both functions must report the same error. What the buffer holds after a failed append is
      // not checked, so callers should not rely on it.
      EXPECT_EQ(done.error(), got.error());
    }
  }
}

TEST(XmlTokenizer, AttributesSkipUnreadable) {
  auto attrs = xml_attributes("p:pic r:embed=\"rId2\" bare name='x' odd=y last=\"z\"");
  // The leading tag name is not an attribute, "bare" has no value and "odd=y" has no quotes. These
  // are passed over without ending the scan, so "last" is still found.
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].name, "r:embed");
  EXPECT_EQ(attrs[0].value, "rId2");
  EXPECT_EQ(attrs[1].name, "name");
  EXPECT_EQ(attrs[1].value, "x");
  EXPECT_EQ(attrs[2].value, "z");
}

TEST(XmlTokenizer, AttributeCursorReadsWhatTheListHolds) {
  const char* tags[] = {
      "p:pic r:embed=\"rId2\" bare name='x' odd=y last=\"z\"",
      "mxCell id=\"2\" value=\"a &gt; b\" style = 'x=1;y' vertex=\"1\"",
      "empty",
      "a =\"v\" b=\"unclosed",
      "",
  };
  // The list serves as the reference: the cursor must give the same pairs in the same order,
  // including for an empty tag and an unclosed quote.
  for (const char* tag : tags) {
    const auto list = xml_attributes(tag);
    XmlAttributeCursor cur(tag);
    XmlAttribute a;
    std::size_t n = 0;
    while (cur.next(a)) {
      // Stops before list[n] is read out of range if the cursor yields more than the list.
      ASSERT_LT(n, list.size()) << tag;
      EXPECT_EQ(a.name, list[n].name) << tag;
      EXPECT_EQ(a.value, list[n].value) << tag;
      ++n;
    }
    // Catches the opposite case, a cursor that ends too early, which the loop alone would accept.
    EXPECT_EQ(n, list.size()) << tag;
    EXPECT_FALSE(cur.next(a)) << tag;  // and stays at the end
  }
}

TEST(XmlTokenizer, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  // The depth limit has to hold in both modes, because lenient reading does not check names but
  // still has to count open elements.
  for (bool strict : {true, false}) {
    XmlTokenizer tok(deep, XmlOptions{.check_end_names = strict});
    std::expected<XmlEvent, std::string> ev;
    do ev = tok.next();
    while (ev && ev->kind != XmlEventKind::Eof);
    ASSERT_FALSE(ev.has_value());
    EXPECT_NE(ev.error().find("4096"), std::string::npos) << ev.error();
  }
  // The tree parser passes the tokenizer's failure on as a reader error, with a translated prefix
  // and title around it.
  auto tree = parse_xml_tree(deep);
  ASSERT_FALSE(tree.has_value());
  EXPECT_TRUE(tree.error().message.starts_with("XML 解析失败：")) << tree.error().message;
  EXPECT_EQ(tree.error().title, "无法打开该文件");
  // Exactly at the limit is fine.
  std::string ok;
  for (int i = 0; i < 4096; ++i) ok += "<a>";
  // None of these elements is closed, so success also depends on the tree parser closing open
  // elements by itself.
  EXPECT_TRUE(parse_xml_tree(ok).has_value());
}

TEST(XmlTree, EdgeCases) {
  auto t = parse_xml_tree("<a:p><a:r><a:t>Hi</a:t></a:r></a:p>");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->name, "#root");
  ASSERT_EQ(t->children.size(), 1u);
  EXPECT_EQ(t->children[0].name, "p");
  // The wanted node lies three levels below the root and is found under its local name, so
  // find_child searches descendants and ignores the a: prefix.
  const XmlNode* tn = find_child(*t, "t");
  ASSERT_NE(tn, nullptr);
  EXPECT_EQ(tn->text, "Hi");

  auto pic = parse_xml_tree("<p:pic r:embed=\"rId2\" name=\"x\" xmlns:a=\"ns\"/>");
  ASSERT_TRUE(pic.has_value());
  const XmlNode& n = pic->children.at(0);
  EXPECT_EQ(node_ns_attr(n, "embed"), "rId2");
  // node_ns_attr matches the part after the colon, which makes the declaration xmlns:a answer to
  // "a". node_attr does not find r:embed under "embed", so the two lookups are not
  // interchangeable.
  EXPECT_EQ(node_ns_attr(n, "a"), "ns");
  EXPECT_EQ(node_attr(n, "name"), "x");
  EXPECT_EQ(node_attr(n, "embed"), std::nullopt);

  // find_child prefers a match inside an earlier child's subtree.
  auto order = parse_xml_tree("<r><a><x id=\"deep\"/></a><x id=\"direct\"/></r>");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(node_attr(*find_child(*order, "x"), "id"), "deep");
  // child_by_name looks at direct children, so it passes over the x nested in a and returns the
  // later one.
  EXPECT_EQ(node_attr(*child_by_name(order->children[0], "x"), "id"), "direct");

  auto ents = parse_xml_tree("<r a=\"&amp;&bad;\">x &amp; y<b/>&nope; z</r>");
  ASSERT_TRUE(ents.has_value());
  // Text is decoded run by run: the run before b decodes, while the run after it has an unknown
  // entity and stays raw. Both are joined in one string, and the position of b between them is
  // lost.
  EXPECT_EQ(ents->children[0].text, "x & y&nope; z");
  // One unknown entity leaves the whole attribute value raw, so the valid &amp; beside it is not
  // decoded either.
  EXPECT_EQ(node_attr(ents->children[0], "a"), "&amp;&bad;");

  auto mismatched = parse_xml_tree("<a><b></a>");
  ASSERT_TRUE(mismatched.has_value());
  EXPECT_EQ(mismatched->children.at(0).children.at(0).name, "b");

  auto extra = parse_xml_tree("<a/></a></b>");
  ASSERT_TRUE(extra.has_value());
  // End tags with nothing to close are ignored and do not disturb the element already built.
  EXPECT_EQ(extra->children.size(), 1u);

  // Elements still open at the end are closed: the root comes back.
  auto open = parse_xml_tree("<doc><body><p>text");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->name, "#root");
  EXPECT_EQ(find_child(*open, "p")->text, "text");

  auto cdata = parse_xml_tree("<r><![CDATA[a<b]]>\xFF</r>");
  ASSERT_TRUE(cdata.has_value());
  // CDATA is taken literally and joined with the text after it, where the invalid UTF-8 byte
  // becomes the replacement character U+FFFD.
  EXPECT_EQ(cdata->children[0].text, "a<b\xEF\xBF\xBD");

  EXPECT_EQ(xml_local_name("a:b:c"), "c");
  EXPECT_EQ(xml_local_name("plain"), "plain");
  // Leniency covers missing end tags, not an unfinished comment, which still fails the parse.
  EXPECT_FALSE(parse_xml_tree("<r><!-- unclosed").has_value());
}

}  // namespace
}  // namespace kl
