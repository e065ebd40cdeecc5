// XML parts streamed piece by piece give the same events, offsets and errors as the whole part
// under the tokenizer, whatever the piece size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "office/docx_zip.hpp"
#include "reader/container/xml_part_stream.hpp"

namespace kl {
namespace {

std::vector<std::string> whole(std::string_view xml, bool strict) {
  std::vector<std::string> out;
  // Offsets count from the part's first byte, byte-order mark included.
  const std::size_t bom = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::string_view body = xml.substr(bom);
  XmlTokenizer tok(body, XmlOptions{.check_end_names = strict});
  for (;;) {
    auto ev = tok.next();
    if (!ev) {
      out.push_back("error");
      return out;
    }
    out.push_back(std::to_string(static_cast<int>(ev->kind)) + "@" +
                  std::to_string(ev->offset + bom) + ":" + std::string(ev->content) + "/" +
                  std::to_string(tok.depth()));
    if (ev->kind == XmlEventKind::Eof) return out;
  }
}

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
    out.push_back(std::to_string(static_cast<int>(ev->kind)) + "@" + std::to_string(ev->offset) +
                  ":" + std::string(ev->content) + "/" + std::to_string(s.depth()));
    if (ev->kind == XmlEventKind::Eof) return out;
  }
}

TEST(XmlPartStream, PiecesGiveTheWholePartsEvents) {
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
  ASSERT_TRUE(stream);
  EXPECT_FALSE(*stream);
}

}  // namespace
}  // namespace kl
