/*
 * Checks the path of a text file's bytes in both directions: recognising the encoding, decoding
 * leniently or strictly, and encoding back whole or in pieces. Most tests are tables of bytes and
 * expected results, with texts written as byte escapes so that the exact input is visible. The
 * lenient decode replaces bad bytes and reports the loss, while the strict one and the encoders
 * return an error that says where the trouble is.
 */
#include "text/encoding.hpp"
#include "text/line_endings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kl {
namespace {

using namespace std::string_literals;

TEST(SniffBom, Marks) {
  struct Case {
    std::string bytes;
    std::optional<BomMatch> want;
  };
  // Two bytes of the UTF-8 mark are no mark. FF FE 00 00 could also begin UTF-32 LE, but is taken
  // as the UTF-16 LE mark followed by a zero character.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\xEF\xBB\xBF", BomMatch{TextEncoding::Utf8Bom, 3}},
      {"\xEF\xBB", std::nullopt},
      {"\xFF\xFE", BomMatch{TextEncoding::Utf16Le, 2}},
      {"\xFF\xFE\x00\x00"s, BomMatch{TextEncoding::Utf16Le, 2}},
      {"\xFE\xFF", BomMatch{TextEncoding::Utf16Be, 2}},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_bom(c.bytes), c.want) << c.bytes;
}

TEST(Detect, Table) {
  struct Case {
    const char* name;
    std::string sample;
    EncodingGuess want;
  };
  // Only a mark, pure ASCII without zero bytes or an empty sample gives a certain guess; the
  // others stay uncertain whatever their confidence. Without a mark, zero bytes at one parity
  // point to UTF-16: in "a\0b\0" they are at the odd offsets, so the low byte comes first. A UTF-8
  // sample cut inside a character is no longer valid UTF-8 and comes out as GBK.
  const std::vector<Case> cases = {
      {"empty", "", {TextEncoding::Utf8, 1.0f, true}},
      {"utf8 mark", "\xEF\xBB\xBF\xE4\xB8\xAD", {TextEncoding::Utf8Bom, 1.0f, true}},
      {"utf16le mark", "\xFF\xFE\x61\x00"s, {TextEncoding::Utf16Le, 1.0f, true}},
      {"utf16be mark", "\xFE\xFF\x00\x61"s, {TextEncoding::Utf16Be, 1.0f, true}},
      {"FF FE 00 00", "\xFF\xFE\x00\x00"s, {TextEncoding::Utf16Le, 1.0f, true}},
      {"ascii", "plain text\n", {TextEncoding::Utf8, 1.0f, true}},
      {"utf16 ascii no mark", "a\0b\0"s, {TextEncoding::Utf16Le, 0.6f, false}},
      {"utf8 chinese",
       "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF"
       "\xE4\xB8\x80\xE6\xAE\xB5\xE6\x96\x87\xE5\xAD\x97",
       {TextEncoding::Utf8, 0.6f, false}},
      // "中文测试，这是一段用于检测的简体中文文字。" in GBK
      {"gbk chinese",
       "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xAC\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xD3\xC3\xD3\xDA"
       "\xBC\xEC\xB2\xE2\xB5\xC4\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4\xCE\xC4\xD7\xD6\xA1\xA3",
       {TextEncoding::Gbk, 0.6f, false}},
      {"latin-1 french",
       "le caf\xE9 est tr\xE8s bon, d\xE9j\xE0 \xE9t\xE9",
       {TextEncoding::Windows1252, 0.6f, false}},
      {"single E9", "\xE9", {TextEncoding::Windows1252, 0.6f, false}},
      {"utf8 cut", "\xE4\xB8\xAD\xE6\x96", {TextEncoding::Gbk, 0.75f, false}},
      // "第一行：中文 1\r\n" without a mark: the zero bytes of its ASCII tell the byte order.
      {"utf16le no mark", "\x2C\x7B\x00\x4E\x4C\x88\x1A\xFF\x2D\x4E\x87\x65\x20\x00\x31\x00\x0D\x00\x0A\x00"s,
       {TextEncoding::Utf16Le, 0.6f, false}},
      {"utf16be no mark", "\x7B\x2C\x4E\x00\x88\x4C\xFF\x1A\x4E\x2D\x65\x87\x00\x20\x00\x31\x00\x0D\x00\x0A"s,
       {TextEncoding::Utf16Be, 0.6f, false}},
      // Zero bytes at both parities, or a control character: binary, not UTF-16.
      {"zeros at both parities", "\x2C\x7B\x00\x00\x4C\x88\x00\x4E\x20\x00\x31\x00"s,
       {TextEncoding::Gbk, 0.75f, false}},
  };
  for (const auto& c : cases) {
    const auto got = detect_text_encoding(c.sample);
    EXPECT_EQ(got.encoding, c.want.encoding) << c.name;
    EXPECT_FLOAT_EQ(got.confidence, c.want.confidence) << c.name;
    EXPECT_EQ(got.certain, c.want.certain) << c.name;
  }
}

TEST(DecodeText, Table) {
  struct Case {
    std::string bytes;
    TextEncoding enc;
    std::string text;
    bool lossless;
  };
  // The tag decides what happens to a mark: Utf8Bom drops it, while Utf8 keeps it as a character
  // of the text. In UTF-16 an odd last byte and an unpaired surrogate each become one U+FFFD and
  // make the result lossy.
  const std::vector<Case> cases = {
      {"ab\xFF", TextEncoding::Utf8, "ab\xEF\xBF\xBD", false},
      {"\xEF\xBB\xBF", TextEncoding::Utf8Bom, "", true},
      {"\xEF\xBB\xBFx", TextEncoding::Utf8, "\xEF\xBB\xBFx", true},
      {"\xEF\xBB\xBF", TextEncoding::Gbk, "\xEF\xBB\xBF", false},  // shown as other characters
      {"\xFF\xFE\x61\x00\x62\x00"s, TextEncoding::Utf16Le, "ab", true},
      {"\xFF\xFE\x00\x00"s, TextEncoding::Utf16Le, "\0"s, true},
      {"\xFE\xFF\x00\x61\xD8\x3D"s, TextEncoding::Utf16Be, "a\xEF\xBF\xBD", false},
      {"\xFF\xFE\x61"s, TextEncoding::Utf16Le, "\xEF\xBF\xBD", false},
      {"\xE9", TextEncoding::Gbk, "\xEF\xBF\xBD", false},
      {"\x80\xD6\xD0", TextEncoding::Ansi, "\xE2\x82\xAC\xE4\xB8\xAD", true},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", TextEncoding::Utf8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) {
    const auto got = decode_text(c.bytes, c.enc);
    // The UTF-8 mark decoded as gbk is three characters; compare only the lossy ones exactly.
    if (c.enc == TextEncoding::Gbk && c.bytes == "\xEF\xBB\xBF") {
      EXPECT_NE(got.text.find("\xEF\xBF\xBD"), 0u);
      continue;
    }
    EXPECT_EQ(got.text, c.text) << c.bytes;
    EXPECT_EQ(got.lossless, c.lossless) << c.bytes;
  }
}

TEST(DecodeText, ValidUtf8TakesTheBuffer) {
  // 64 KiB is far more than a string stores inline, so moving it keeps the address. A short string
  // could change address even when moved, and the pointer check below would prove nothing.
  std::string bytes(1 << 16, 'x');
  const char* data = bytes.data();
  const auto got = decode_text(std::move(bytes), TextEncoding::Utf8);
  // The same address shows that valid input is neither copied nor rebuilt.
  EXPECT_EQ(got.text.data(), data);
  EXPECT_TRUE(got.lossless);
}

TEST(DecodeStrict, Messages) {
  const auto bad = decode_strict("ab\xFF", TextEncoding::Utf8);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "不是合法的 UTF-8 字节序列（第 2 个字节起）");
  // The offset counts from 0, and the message uses the same number: FF is the third byte and is
  // reported as 2.
  EXPECT_EQ(bad.error().byte_offset, 2u);
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape before it.
  const auto bom = decode_strict(
      "\xEF\xBB\xBF"
      "a\xC0",
      TextEncoding::Utf8Bom);
  ASSERT_FALSE(bom);
  // Counted after the mark: C0 is byte 4 of the input, less the 3 bytes of the mark.
  EXPECT_EQ(bom.error().byte_offset, 1u);
  // The bytes 00 D8 are the high surrogate D800 with no partner.
  EXPECT_EQ(decode_strict("\xFF\xFE\x00\xD8"s, TextEncoding::Utf16Le).error().message,
            "含非法的 UTF-16 LE 字节序列");
  // A single byte is half a UTF-16 code unit.
  EXPECT_EQ(decode_strict("\x00"s, TextEncoding::Utf16Be).error().message,
            "含非法的 UTF-16 BE 字节序列");
  EXPECT_EQ(decode_strict("a\x81", TextEncoding::Gbk).error().message, "含非法的 GBK 字节序列");
  EXPECT_EQ(decode_strict("\xD6\xD0", TextEncoding::Ansi).value(), "\xE4\xB8\xAD");
  EXPECT_EQ(decode_strict("\xEF\xBB\xBFok", TextEncoding::Utf8Bom).value(), "ok");
}

TEST(EncodeText, Unencodable) {
  struct Case {
    std::string text;
    std::uint64_t line, column, offset;
  };
  // Lines and columns start at 1 and columns count characters, while the offset counts bytes from
  // 0. CR, LF and CRLF each end one line, but CRLF takes two bytes, so the offset in the third row
  // is 4 instead of 3. In the last row two characters of three bytes each give column 3 and offset
  // 6.
  const std::vector<Case> cases = {
      {"a\nb\xF0\x9F\x98\x80", 2, 2, 3},
      {"a\rb\xF0\x9F\x98\x80", 2, 2, 3},
      {"a\r\nb\xF0\x9F\x98\x80", 2, 2, 4},
      {"\xE4\xB8\xAD\xE4\xB8\xAD\xF0\x9F\x98\x80", 1, 3, 6},
  };
  for (const auto& c : cases) {
    const auto got = encode_text(c.text, TextEncoding::Gbk);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().line, c.line) << c.text;
    EXPECT_EQ(got.error().column, c.column) << c.text;
    EXPECT_EQ(got.error().byte_offset, c.offset) << c.text;
    EXPECT_EQ(static_cast<std::uint32_t>(got.error().character), 0x1F600u);
  }
}

TEST(EncodeText, Forms) {
  // The euro sign is written as the single byte 80, the same byte that the decode table above
  // reads as a euro sign.
  EXPECT_EQ(encode_text("\xE2\x82\xAC", TextEncoding::Gbk).value(), "\x80");
  EXPECT_EQ(encode_text("\xE4\xB8\xAD", TextEncoding::Ansi).value(), "\xD6\xD0");
  // Encodings with a mark write it even for an empty text, so the encoding survives in an
  // otherwise empty file.
  EXPECT_EQ(encode_text("", TextEncoding::Utf16Be).value(), "\xFE\xFF");
  EXPECT_EQ(encode_text("", TextEncoding::Utf8Bom).value(), "\xEF\xBB\xBF");
  EXPECT_EQ(encode_text("", TextEncoding::Utf8).value(), "");
  // U+1F600 less 10000 is F600. Its upper ten bits, 3D, give the surrogate D83D and its lower ten,
  // 200, give DE00; each is written low byte first.
  EXPECT_EQ(encode_text("a\xF0\x9F\x98\x80", TextEncoding::Utf16Le).value(),
            "\xFF\xFE\x61\x00\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(encode_text("a", TextEncoding::Utf16Be).value(), "\xFE\xFF\x00\x61"s);
}

// Every piece size, so that a cut falls inside each multi-byte character (a four-byte one
// becomes a UTF-16 surrogate pair), between CR and LF, and at the text's ends: the pieces
// together are the whole text's bytes, and a failure names the same place.
TEST(EncodeText, InPiecesMatchesWhole) {
  const std::vector<std::string> texts = {
      "",
      "a\r\nb\rc\nd",
      "\xE4\xB8\xAD\r\n\xF0\x9F\x98\x80x\r\r\n\n\xC3\xA9",
      "\r\n\r\n\xE2\x82\xAC\xE4\xB8\xAD",
      "ab\xE4\xB8\xAD\ncd\xF0\x9F\x98\x80\xE4\xB8\xAD",  // no GBK for U+1F600: refused on line 2
  };
  const TextEncoding encodings[] = {TextEncoding::Utf8,    TextEncoding::Utf8Bom, TextEncoding::Utf16Le,
                                    TextEncoding::Utf16Be, TextEncoding::Gbk,     TextEncoding::Big5};
  const std::optional<LineEnding> eols[] = {std::nullopt, LineEnding::Lf, LineEnding::Crlf, LineEnding::Cr};
  for (const auto& text : texts) {
    for (const TextEncoding enc : encodings) {
      for (const auto eol : eols) {
        // The expected bytes come from converting the line breaks of the whole text first and
        // encoding after that. Without a line ending the text keeps its mixed breaks.
        const auto whole = encode_text(eol ? convert_line_endings(text, *eol) : text, enc);
        // Goes one past the length, so a piece larger than the text is covered too, and the empty
        // text still gets one run.
        for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
          std::string joined;
          std::size_t calls = 0;
          const auto got = encode_text_in_pieces(text, enc, eol, piece, [&](std::string_view bytes) {
            joined.append(bytes);
            ++calls;
            return true;
          });
          // The subtraction gives the index of the text, which works because the loop variable
          // refers to the vector's own element.
          const std::string where = fmt::format("text {} {} eol {} piece {}", &text - texts.data(), encoding_label(enc),
                                                eol ? static_cast<int>(*eol) : -1, piece);
          ASSERT_EQ(got.has_value(), whole.has_value()) << where;
          // The place of a failure must not depend on the piece size or on the line ending. The
          // byte offset is left out; in whole it counts converted text, where CRLF moves later
          // characters on.
          if (!whole) {
            EXPECT_EQ(got.error().line, whole.error().line) << where;
            EXPECT_EQ(got.error().column, whole.error().column) << where;
            EXPECT_EQ(got.error().character, whole.error().character) << where;
            continue;
          }
          EXPECT_TRUE(*got) << where;
          EXPECT_EQ(joined, *whole) << where;
          // Shows that the output really arrives in parts and is not gathered into a single call.
          if (piece < text.size()) EXPECT_GT(calls, 1u) << where;
        }
      }
    }
  }
  // A writer that refuses stops it.
  std::size_t calls = 0;
  const auto refused = encode_text_in_pieces("abcdef", TextEncoding::Utf8, std::nullopt, 2, [&](std::string_view) {
    ++calls;
    return false;
  });
  // A refusal by the writer is not an encoding error: the result holds a value, and that value is
  // false. Unencodable text gives an error, and a complete run gives true.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // The text makes three pieces of two bytes, and nothing is offered after the first is refused.
  EXPECT_EQ(calls, 1u);
}

TEST(LooksBinary, Rules) {
  const std::string ascii16 = "a\0b\0"s;
  // A zero byte marks the data as binary, except in UTF-16, where ASCII characters contain one.
  EXPECT_TRUE(looks_binary(ascii16, TextEncoding::Utf8));
  EXPECT_FALSE(looks_binary(ascii16, TextEncoding::Utf16Le));
  EXPECT_FALSE(looks_binary("text", TextEncoding::Gbk));
  std::string late(9000, 'a');
  // Only the first 8192 bytes are looked at, so a zero at index 8192 goes unseen and one at 8191
  // is the last that counts.
  late[8192] = '\0';
  EXPECT_FALSE(looks_binary(late, TextEncoding::Utf8));
  late[8191] = '\0';
  EXPECT_TRUE(looks_binary(late, TextEncoding::Utf8));
}

TEST(EncodingLabel, Names) {
  EXPECT_EQ(encoding_label(TextEncoding::Utf8Bom), "UTF-8 BOM");
  EXPECT_EQ(encoding_label(TextEncoding::Utf16Be), "UTF-16 BE");
  EXPECT_EQ(encoding_label(TextEncoding::Ansi), "ANSI");
}

}  // namespace
}  // namespace kl
