/*
 * Checks the way from an archive's bytes to the parts and links inside it. open_opc_package turns
 * bytes into a package, the read functions fetch a part by name, and the relationship functions
 * turn XML into targets that resolve to part names and resource URLs. Opening and reading fail
 * separately: an archive with a damaged, encrypted or oversized part still opens, and the failure
 * appears when that part is read.
 */
#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/rels.hpp"

namespace kl {
namespace {

using testing::archive_fixture;
using testing::read_all;
using testing::text_of;

TEST(Opc, OpensFromBytesAndReadsPartsExactThenIgnoringCase) {
  Bytes bytes = read_all(archive_fixture("case.zip"));
  auto pkg = open_opc_package(bytes);
  ASSERT_TRUE(pkg.has_value());
  // Overwriting the caller's buffer with zeros after opening makes a package that merely pointed
  // into it fail the reads below.
  bytes.assign(bytes.size(), 0);  // the package keeps its own copy
  auto exact = read_opc_part(*pkg, "PPT/Presentation.XML");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(text_of(*exact), "<p:presentation/>");
  auto folded = read_opc_part_text(*pkg, "ppt/presentation.xml");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(*folded, "<p:presentation/>");
  EXPECT_FALSE(read_opc_part(*pkg, "ppt/missing.xml").has_value());
  OpcPackage copy = *pkg;  // copies share the index
  EXPECT_TRUE(read_opc_part(copy, "ppt/_rels/presentation.xml.rels").has_value());
}

TEST(Opc, CaseInsensitiveLookupPassesUnreadableEntries) {
  // An encrypted entry stands first in the directory; the wanted one is still found.
  auto pkg = open_opc_package(read_all(archive_fixture("encrypted.zip")));
  ASSERT_TRUE(pkg.has_value());
  EXPECT_FALSE(read_opc_part(*pkg, "secret.txt").has_value());  // encrypted: unreadable
  auto names = open_opc_package(read_all(archive_fixture("names.zip")));
  ASSERT_TRUE(names.has_value());
  // The requested name differs in case from the a/b/c.txt that the container test reads from the
  // same fixture, so this read depends on the lookup ignoring case.
  EXPECT_EQ(text_of(*read_opc_part(*names, "A/B/C.TXT")), "deep");
}

TEST(Opc, NotAZipAndDamagedParts) {
  // Without a ZIP directory the open itself fails, and the error carries the ZIP library's reason
  // after a translated prefix. The checksum fixture below opens, because its damage is found when
  // the part is unpacked.
  auto bad = open_opc_package(read_all(archive_fixture("notzip.zip")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "ZIP 容器打开失败：Could not find EOCD");
  EXPECT_EQ(bad.error().title, "无法打开该文件");
  auto crc = open_opc_package(read_all(archive_fixture("crc.zip")));
  ASSERT_TRUE(crc.has_value());
  EXPECT_FALSE(read_opc_part(*crc, "bad.txt").has_value());
}

TEST(Opc, BombsAreRefusedSmall) {
  auto bomb = open_opc_package(read_all(archive_fixture("bomb.zip")));
  ASSERT_TRUE(bomb.has_value());
  EXPECT_FALSE(read_opc_part(*bomb, "word/document.xml").has_value());
  auto lie = open_opc_package(read_all(archive_fixture("lie.zip")));
  ASSERT_TRUE(lie.has_value());
  EXPECT_FALSE(read_opc_part(*lie, "lie.txt").has_value());
  // A refusal that came after inflating the data would satisfy the checks above, so peak memory is
  // bounded as well.
  EXPECT_LT(testing::peak_rss_mib(), 200);
}

TEST(Rels, ParseRelsCases) {
  auto rels = parse_rels(
      "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"x\">"
      "<Relationship Id=\"rId1\" Target=\"media/a.png\"/>"
      "<pkg:Relationship ID='rId2' target='b.xml' Type=\"t\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\"/>"
      "<Relationship Target=\"no-id.xml\"/>"
      "<relationship Id=\"rId4\" Target=\"a&amp;b.xml\" TargetMode=\"external\">"
      "<RelationshipX Id=\"rId5\" Target=\"x\"/>"
      "</Relationships>");
  // Three entries survive: rId3 has no Target, one element has no Id, and RelationshipX is a
  // longer name that must not match by its prefix. Element prefixes, letter case in names and
  // single quotes are accepted.
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels[0], (Relationship{"rId1", "media/a.png", "", false}));
  EXPECT_EQ(rels[1], (Relationship{"rId2", "b.xml", "t", true}));
  // The value stays as written, with &amp; undecoded, and the lowercase "external" does not set
  // the external flag: that comparison is case-sensitive.
  EXPECT_EQ(rels[2], (Relationship{"rId4", "a&amp;b.xml", "", false}));
  EXPECT_TRUE(parse_rels("").empty());
  EXPECT_TRUE(parse_rels("<Relationship Id=\"a\" Target=\"b\"").empty());  // no ">"

  auto map = read_rels_map(
      "<Relationship Id=\"r\" Target=\"one\"/><Relationship Id=\"r\" Target=\"two\"/>"
      "<Relationship Id=\"h\" Target=\"http://x\" TargetMode=\"External\"/>");
  // The repeated id keeps its last target, and the external relationship is left out of the map.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("r"), "two");
}

TEST(PartPaths, Table) {
  EXPECT_EQ(rels_path_for("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
  EXPECT_EQ(rels_path_for("document.xml"), "_rels/document.xml.rels");
  EXPECT_EQ(zip_parent_dir("ppt/slides/slide1.xml"), "ppt/slides");
  EXPECT_EQ(zip_parent_dir("slide1.xml"), "");
  EXPECT_EQ(zip_parent_dir("/x"), "");
  auto map = resolve_rels_map(
      "<Relationship Id=\"a\" Target=\"../media/image%201.png#frag\"/>"
      "<Relationship Id=\"w\" Target=\"http://example.com/x\"/>"
      "<Relationship Id=\"up\" Target=\"../../../x.png\"/>"
      "<Relationship Id=\"q\" Target=\"chart.xml?x=1\"/>",
      "ppt/slides");
  // From ppt/slides, "../media/image%201.png#frag" goes up one level, loses its fragment and has
  // %20 decoded. Two entries are dropped: the http target, even without a TargetMode, and
  // "../../../x.png", which climbs above the package root.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), "ppt/media/image 1.png");
  EXPECT_EQ(map.at("q"), "ppt/slides/chart.xml");
  std::string url = tl_resource_url("d0123", "ppt/media/image 1.png");
  // The space is encoded again for the URL while the slashes between folders stay as they are.
  EXPECT_EQ(url, "tl://localhost/doc/d0123/res/ppt/media/image%201.png");
}

TEST(Opc, MimeAndEscape) {
  EXPECT_EQ(media_mime_for_ext("SVG"), "image/svg+xml");
  EXPECT_EQ(media_mime_for_ext("Jpeg"), "image/jpeg");
  // An extension that is empty or not in the table gives no type at all rather than a generic
  // fallback.
  EXPECT_EQ(media_mime_for_ext(""), std::nullopt);
  EXPECT_EQ(media_mime_for_ext("tiff"), std::nullopt);
  EXPECT_EQ(media_mime_for_ext("jpe"), std::nullopt);
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(xml_escape("中文 plain"), "中文 plain");
}

}  // namespace
}  // namespace kl
