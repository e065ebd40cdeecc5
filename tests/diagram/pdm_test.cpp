// PowerDesigner models: the table cards, the key and reference resolution, the three compressed
// forms, and what is refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "reader/engine/diagram/pdm_reader.hpp"

namespace kl {
namespace {

// The span only views the string and does not copy it. The string must live until the call that
// takes the span has returned; a temporary in the same expression does.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// windowBits: 15 + 16 gzip, 15 zlib, -15 raw deflate.
std::string deflate_as(const std::string& in, int window_bits) {
  // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer is at least as large as deflateBound promises, so one call with Z_FINISH can
  // complete the stream. A smaller one would return without Z_STREAM_END.
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  // The cast is needed because next_in is not a pointer to const by default. zlib only reads the
  // input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The unused tail must be cut off, or it would reach the reader as extra zero bytes after the
  // stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One table (name = code), two mandatory columns, the first in the table's primary key; a
// second table referenced by a foreign key of the first.
const std::string kModel = R"(<?xml version="1.0" encoding="UTF-8"?>
<Model xmlns:a="attribute" xmlns:c="collection" xmlns:o="object">
<o:RootObject Id="o1"><c:Children><o:Model Id="o2">
<c:Tables>
<O:TABLE ID="t1">
  <a:Name>orders</a:Name><a:Code>orders</a:Code>
  <c:Columns>
    <o:Column Id="c1"><a:Name>id</a:Name><a:Code>id</a:Code><a:DataType>int</a:DataType>
      <a:Column.Mandatory>1</a:Column.Mandatory></o:Column>
    <o:Column Id="c2"><a:Name>Customer</a:Name><a:Code>customer_id</a:Code><a:DataType>bigint</a:DataType>
      <a:Column.Mandatory>1</a:Column.Mandatory></o:Column>
  </c:Columns>
  <c:Keys><o:Key Id="k1"><a:Name>pk</a:Name><c:Key.Columns><o:Column Ref="c1"/></c:Key.Columns></o:Key></c:Keys>
  <c:PrimaryKey><o:Key Ref="k1"/></c:PrimaryKey>
</O:TABLE>
<o:Table Id="t2"><a:Name>R&amp;D &lt;x&gt;</a:Name><a:Code>rd</a:Code></o:Table>
</c:Tables>
<c:References>
<o:Reference Id="r1"><a:Name>fk_rd</a:Name>
  <c:ParentTable><o:Table Ref="t2"/></c:ParentTable><c:ChildTable><o:Table Ref="t1"/></c:ChildTable>
</o:Reference>
<o:Reference Id="r2"><a:Name>dangling</a:Name>
  <c:ParentTable><o:Table Ref="t9"/></c:ParentTable><c:ChildTable><o:Table Ref="t2"/></c:ChildTable>
</o:Reference>
<o:Reference Id="r3"><a:Name>no child</a:Name><c:ParentTable><o:Table Ref="t1"/></c:ParentTable></o:Reference>
</c:References>
</o:Model></c:Children></o:RootObject></Model>)";

TEST(Pdm, TableCardsWithKeysMarksAndForeignKeys) {
  auto pages = parse_pdm(as_bytes(kModel));
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  ASSERT_EQ(pages->size(), 2u);
  const SvgPage& orders = (*pages)[0];
  EXPECT_EQ(orders.name, "orders");
  // Two columns and one foreign key: H = max(20 x 3, 20) + 48.
  EXPECT_NE(orders.svg.find(R"(viewBox="0 0 360 108" width="360" height="108")"),
            std::string::npos);
  // The first table is written as O:TABLE with ID in capitals, so finding its card shows that tag
  // and attribute names match in any case. The column is mandatory too, but the primary key mark
  // takes precedence over "!".
  EXPECT_NE(
      orders.svg.find(
          R"(<text x="20" y="66" font-size="12" fill="#b3540a" font-weight="bold" xml:space="preserve">PK  id : int</text>)"),
      std::string::npos)
      << orders.svg;
  // This column's name and code differ, so both are shown. For "id" they are equal and appear
  // once. Rows are 20 apart: 66, 86, and 106 for the foreign key.
  EXPECT_NE(
      orders.svg.find(
          R"(<text x="20" y="86" font-size="12" fill="#333333" font-weight="normal" xml:space="preserve">!   Customer (customer_id) : bigint</text>)"),
      std::string::npos);
  // A reference is listed on the card of its child table. The parent id t2 is resolved to that
  // table's name, which is escaped for the SVG.
  EXPECT_NE(
      orders.svg.find(
          R"(<text x="20" y="106" font-size="11" fill="#6a7482">外键 fk_rd → 父表 R&amp;D &lt;x&gt;</text>)"),
      std::string::npos);
  // The texts leave out the "!" mark, the padding and the escaping. The list also shows that
  // reference r3, which has no child table, appears on no card here.
  EXPECT_EQ(orders.texts,
            (std::vector<std::string>{"orders", "PK id : int", "Customer (customer_id) : bigint",
                                      "外键 fk_rd → 父表 R&D <x>"}));
  const SvgPage& rd = (*pages)[1];
  EXPECT_EQ(rd.name, "R&D <x>");
  EXPECT_NE(rd.svg.find(">R&amp;D &lt;x&gt; (rd)</text>"), std::string::npos);
  // The parent id t9 belongs to no table, so the id itself is shown behind "#" and the reference
  // is kept.
  EXPECT_NE(rd.svg.find("外键 dangling → 父表 #t9"), std::string::npos);
}

TEST(Pdm, CompressedFormsGiveTheSameCards) {
  auto plain = parse_pdm(as_bytes(kModel));
  ASSERT_TRUE(plain.has_value());
  for (int bits : {15 + 16, 15, -15}) {
    // Held in a variable because the span passed to the reader points into it.
    const std::string packed = deflate_as(kModel, bits);
    auto pages = parse_pdm(as_bytes(packed));
    ASSERT_TRUE(pages.has_value()) << bits;
    // Equal sizes are asserted first because the loop indexes both lists.
    ASSERT_EQ(pages->size(), plain->size());
    for (std::size_t i = 0; i < pages->size(); ++i)
      EXPECT_EQ((*pages)[i].svg, (*plain)[i].svg) << bits;
  }
  // A byte-order mark and blanks before the first "<" are accepted.
  EXPECT_TRUE(parse_pdm(as_bytes("\xEF\xBB\xBF \n\t" + kModel)).has_value());
}

TEST(Pdm, CardsOfSparseTables) {
  const std::string model =
      R"(<Model><o:Table Id="a"></o:Table><o:Table Id="b"><a:Code>only_code</a:Code>
    <o:Column Id="x"><a:Name>n</a:Name><a:Code>n</a:Code><a:DataType>int</a:DataType></o:Column>
    <o:Column Id="y"><a:Name>just a name</a:Name></o:Column>
    <o:Column Id="z"><a:Code>c</a:Code><a:DataType>text</a:DataType></o:Column>
    <o:Key Ref="k0"/>
    <o:Key Id="k0"><c:Key.Columns><o:Column Ref="x"/></c:Key.Columns></o:Key></o:Table>
    <o:Table><a:Name>third</a:Name><o:Column><a:Name>cut here)";
  auto pages = parse_pdm(as_bytes(model));
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  // The empty table and the one cut off halfway both count as tables.
  ASSERT_EQ(pages->size(), 3u);
  // The page name falls back to the table's number, while the card's title uses a placeholder of
  // its own.
  EXPECT_EQ((*pages)[0].name, "表 1");
  // The height formula used above has a minimum of one row: max(20 x 0, 20) + 48 = 68.
  EXPECT_NE((*pages)[0].svg.find(R"(height="68")"), std::string::npos);  // no columns, no keys
  EXPECT_NE((*pages)[0].svg.find(">未命名表</text>"), std::string::npos);
  // The placeholder title is not text from the model and is left out of the texts.
  EXPECT_TRUE((*pages)[0].texts.empty());
  // Only a name becomes the page name. This table has a code but no name, so the page is numbered
  // even though the card shows the code.
  EXPECT_EQ((*pages)[1].name, "表 2");
  // The key reference came before its definition: no column is marked. A column with a code
  // only is listed as " (code) : type" in the texts, its card line being "code : type".
  EXPECT_EQ((*pages)[1].texts,
            (std::vector<std::string>{"only_code", "n : int", "just a name", " (c) : text"}));
  // The four leading blanks take the place of a "PK" or "!" mark, so the column text lines up
  // across rows.
  EXPECT_NE((*pages)[1].svg.find(">    c : text</text>"), std::string::npos);
  EXPECT_NE((*pages)[1].svg.find(">    n : int</text>"), std::string::npos);
  EXPECT_NE((*pages)[1].svg.find(">    just a name</text>"), std::string::npos);
  // The model breaks off inside the third table: what was read is kept.
  EXPECT_EQ((*pages)[2].name, "third");
}

TEST(Pdm, AttributesMatchWholeNamesInAnyCase) {
  EXPECT_EQ(pdm_attr(R"(o:Table ID="t1")", "id"), "t1");
  // The name has to match as a whole: neither the prefixed "x:Id" nor "BaseId" below counts as
  // "id".
  EXPECT_EQ(pdm_attr(R"(o:Table x:Id="t1")", "id"), "");
  EXPECT_EQ(pdm_attr(R"(o:Table BaseId="b" Id="R&amp;D")", "id"), "R&D");
  // An entity that is not defined empties the whole value instead of leaving the raw text.
  EXPECT_EQ(pdm_attr(R"(o:Table Id="&bogus;")", "id"), "");
}

TEST(Pdm, RefusesWhatIsNoXmlModel) {
  // One message serves for content that cannot be read as XML, be it empty, binary, or inflated to
  // something the reader does not take.
  const std::string bin_text =
      "这是 PowerDesigner 的 bin 变体（压缩存储），压缩算法未公开，解不开。\n"
      "请在 PowerDesigner 里用「另存为 → Physical Data Model (xml)」导出 XML 格式后再打开。";
  // The third input is a valid zlib stream whose content starts with a blank. It is refused,
  // although blanks before the first "<" are accepted in an uncompressed file.
  for (const std::string& content :
       {std::string(), std::string("\x01\x02 random bytes"), deflate_as(" <Model/>", 15)}) {
    auto pages = parse_pdm(as_bytes(content));
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(pages.error().title, "无法解析该设计文件");
    EXPECT_EQ(pages.error().message, bin_text);
  }
  // Readable XML without a table is a different failure and has its own message.
  auto none = parse_pdm(as_bytes("<Model><o:View/></Model>"));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message.starts_with("没有解析出表结构。"));
}

}  // namespace
}  // namespace kl
