// XML parts streamed piece by piece give the same events, offsets and errors as the whole part
// under the tokenizer, whatever the piece size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "office/docx_zip.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tree.hpp"

namespace kl {
namespace {

// The expected side: runs the tokenizer over the complete text and writes each event as
// kind@offset:content/depth. The list ends with the Eof event or with the word "error".
std::vector<std::string> whole(std::string_view xml, bool strict) {
  std::vector<std::string> out;
  // Offsets count from the part's first byte, byte-order mark included.
  const std::size_t bom = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::string_view body = xml.substr(bom);
  XmlTokenizer tok(body, XmlOptions{.check_end_names = strict});
  for (;;) {
    auto ev = tok.next();
    if (!ev) {
      // Only the place of the error in the sequence is recorded, not its message, so the
      // comparison says nothing about wording.
      out.push_back("error");
      return out;
    }
    // The tokenizer never sees the byte-order mark, so its length is added back: an event at body
    // offset 0 is written as 3 when a mark is present.
    out.push_back(std::to_string(static_cast<int>(ev->kind)) + "@" +
                  std::to_string(ev->offset + bom) + ":" + std::string(ev->content) + "/" +
                  std::to_string(tok.depth()));
    if (ev->kind == XmlEventKind::Eof) return out;
  }
}

// The side under test, written in the same form as whole() so the two lists compare directly. The
// part is stored as p.xml and opened as P.XML, which also checks that the lookup ignores case.
std::vector<std::string> streamed(std::string_view xml, bool strict, std::size_t piece) {
  auto zip = ZipArchive::open_memory(
      make_shared_bytes(testing::stored_zip({{"p.xml", std::string(xml)}})));
  EXPECT_TRUE(zip);
  auto stream = XmlPartStream::open(*zip, "P.XML", XmlOptions{.check_end_names = strict}, piece);
  EXPECT_TRUE(stream && *stream);
  std::vector<std::string> out;
  XmlPartStream& s = **stream;
  for (;;) {
    auto ev = s.next();
    if (!ev) {
      out.push_back("error");
      return out;
    }
    // No mark length is added, since the stream has to count it itself. The content is copied
    // before the next call, so nothing here relies on a view outliving its piece.
    out.push_back(std::to_string(static_cast<int>(ev->kind)) + "@" + std::to_string(ev->offset) +
                  ":" + std::string(ev->content) + "/" + std::to_string(s.depth()));
    if (ev->kind == XmlEventKind::Eof) return out;
  }
}

TEST(XmlPartStream, PiecesGiveTheWholePartsEvents) {
  // The first document is full of marks that a piece boundary can split or that mislead a simple
  // search: a > inside an attribute value, tags inside a comment, brackets before the end of a
  // CDATA section. The others end early or badly, down to an empty part and an incomplete
  // byte-order mark.
  const std::string docs[] = {
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<x>\">]><r a='1>2'>t&amp;"
      "<!-- c <x> --><![CDATA[<b>]]]]><?pi x?><e/><s:x y=\"z\">long text here</s:x></r>",
      "<a><b></a>",
      "<a>unclosed",
      "<a><!- bad --></a>",
      "<a><b/>tail text",
      "",
      "\xEF\xBB",
  };
  for (const auto& doc : docs) {
    for (bool strict : {true, false}) {
      const auto want = whole(doc, strict);
      // A piece of 1 byte splits every longer mark, while 1 << 20 is larger than these documents
      // and takes each in one go.
      for (std::size_t piece : {1, 2, 3, 7, 64, 1 << 20}) {
        EXPECT_EQ(streamed(doc, strict, piece), want) << doc << " piece " << piece;
      }
    }
  }
}

TEST(XmlPartStream, MissingPartIsNone) {
  auto zip = ZipArchive::open_memory(make_shared_bytes(testing::stored_zip({{"a.xml", "<a/>"}})));
  ASSERT_TRUE(zip);
  auto stream = XmlPartStream::open(*zip, "b.xml");
  // A missing part is a success that holds no stream, so callers have to test both the result and
  // the pointer in it.
  ASSERT_TRUE(stream);
  EXPECT_FALSE(*stream);
}

// A tree written out whole: names, sorted attributes, text and children.
std::string dump(const XmlNode& n) {
  std::string out = "<" + n.name;
  // Attributes are sorted so that map order cannot matter. The semicolon after each map keeps the
  // two apart: a=1 gives " a=1;;" in attrs but "; a=1;" in nsAttrs.
  for (const auto* map : {&n.attrs, &n.nsAttrs}) {
    std::vector<std::string> attrs;
    for (const auto& [k, v] : *map) attrs.push_back(k + "=" + v);
    std::sort(attrs.begin(), attrs.end());
    for (const auto& a : attrs) out += " " + a;
    out += ";";
  }
  out += ">" + n.text;
  for (const auto& c : n.children) out += dump(c);
  return out + "</>";
}

TEST(XmlPartStream, BoundedTreeAsFromTheWholePart) {
  // The same tree and the same cut as from the whole part, whatever the piece size and bound;
  // a cut tree leaves the rest of a long part unread.
  std::string points;
  // Each point takes 27 bytes plus its number twice, about 102,800 bytes in all, well above the
  // bound of 20000.
  for (int k = 0; k < 3000; ++k) points += "<c:pt idx=\"" + std::to_string(k) + "\"><v>" + std::to_string(k) + "</v></c:pt>";
  const std::string docs[] = {
      "\xEF\xBB\xBF<r a='1&amp;2'>t&amp;u<![CDATA[<b>]]><s:x y=\"z\">text</s:x><e/></r>",
      "<a><b></a>tail",
      "<a>unclosed \xFF bytes",
      "<a><!- bad --></a>",
      "<chartSpace><ser>" + points + "</ser></chartSpace>",
  };
  for (const auto& doc : docs) {
    for (std::size_t bound : {std::size_t(0), std::size_t(500), std::size_t(20000), SIZE_MAX}) {
      // The text parser gets the body without its byte-order mark, as in whole(); the stream below
      // gets the part with it.
      auto want = parse_xml_tree_bounded(std::string_view(doc).substr(doc.starts_with("\xEF") ? 3 : 0), bound);
      for (std::size_t piece : {1, 7, 4096, 1 << 20}) {
        auto zip = ZipArchive::open_memory(make_shared_bytes(testing::stored_zip({{"p.xml", doc}})));
        ASSERT_TRUE(zip);
        auto stream = XmlPartStream::open(*zip, "p.xml", XmlOptions{.check_end_names = false}, piece);
        ASSERT_TRUE(stream && *stream);
        // The counter is a running total shared by all streams, so only the difference around this
        // one parse is meaningful.
        const std::uint64_t before = XmlPartStream::bytes_read_total();
        auto got = parse_xml_tree_bounded(**stream, bound);
        const std::uint64_t read = XmlPartStream::bytes_read_total() - before;
        const std::string what = doc.substr(0, 40) + " bound " + std::to_string(bound) +
                                 " piece " + std::to_string(piece);
        // Both sides must fail or succeed together; when both fail there is no tree left to
        // compare.
        ASSERT_EQ(bool(got), bool(want)) << what;
        if (!want) continue;
        EXPECT_EQ(got->cut, want->cut) << what;
        EXPECT_EQ(dump(got->root), dump(want->root)) << what;
        // Shows that a cut really stops the reading. The largest piece is left out because it
        // takes the whole part in one read, and short documents because one piece may already
        // cover them.
        if (want->cut && piece <= 4096 && doc.size() > 50000) {
          EXPECT_LT(read, doc.size() / 2) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kl
