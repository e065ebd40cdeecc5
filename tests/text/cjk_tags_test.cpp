// The Japanese, Korean and Traditional Chinese tags of the workspace: detection, byte-exact
// round trips through decode_text and encode_text, the encoders' special cases, the stream
// decoder across chunk cuts, and the tag texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "models/text_enums.hpp"
#include "text/encoding.hpp"
#include "text/stream_decoder.hpp"

namespace kl {
namespace {

using namespace std::string_literals;

// Binary mode keeps line breaks as they are, which the byte-exact comparisons need. A file that
// cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kSjisCorpus =
    std::string(KL_SOURCE_DIR) + "/../shared/corpus/encoding/SHIFT_JIS__ude_2.txt";

// "這是一段用來測試編碼偵測的繁體中文文字。臺灣的天氣很好，我們一起去公園散步吧。圖書館裡有很多書籍。"
const std::string kBig5 =
    "\xB3\x6F\xAC\x4F\xA4\x40\xAC\x71\xA5\xCE\xA8\xD3\xB4\xFA\xB8\xD5\xBD\x73\xBD\x58\xB0\xBB"
    "\xB4\xFA\xAA\xBA\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\xA4\xE5\xA6\x72\xA1\x43\xBB\x4F\xC6\x57"
    "\xAA\xBA\xA4\xD1\xAE\xF0\xAB\xDC\xA6\x6E\xA1\x41\xA7\xDA\xAD\xCC\xA4\x40\xB0\x5F\xA5\x68"
    "\xA4\xBD\xB6\xE9\xB4\xB2\xA8\x42\xA7\x61\xA1\x43\xB9\xCF\xAE\xD1\xC0\x5D\xB8\xCC\xA6\xB3"
    "\xAB\xDC\xA6\x68\xAE\xD1\xC4\x79\xA1\x43";
// "이것은 인코딩 감지를 시험하기 위한 한국어 문장입니다. 오늘은 날씨가 좋아서 공원에 산책하러 갑니다."
const std::string kEucKr =
    "\xC0\xCC\xB0\xCD\xC0\xBA\x20\xC0\xCE\xC4\xDA\xB5\xF9\x20\xB0\xA8\xC1\xF6\xB8\xA6\x20\xBD"
    "\xC3\xC7\xE8\xC7\xCF\xB1\xE2\x20\xC0\xA7\xC7\xD1\x20\xC7\xD1\xB1\xB9\xBE\xEE\x20\xB9\xAE"
    "\xC0\xE5\xC0\xD4\xB4\xCF\xB4\xD9\x2E\x20\xBF\xC0\xB4\xC3\xC0\xBA\x20\xB3\xAF\xBE\xBE\xB0"
    "\xA1\x20\xC1\xC1\xBE\xC6\xBC\xAD\x20\xB0\xF8\xBF\xF8\xBF\xA1\x20\xBB\xEA\xC3\xA5\xC7\xCF"
    "\xB7\xAF\x20\xB0\xA9\xB4\xCF\xB4\xD9\x2E";

// One text in a known encoding, run through detection, the round trip and the stream decoder
// alike.
struct Sample {
  const char* name;
  std::string bytes;
  TextEncoding encoding;
  const char* starts;  // UTF-8 the decode begins with
};

std::vector<Sample> samples() {
  std::vector<Sample> v = {
      {"big5", kBig5, TextEncoding::Big5, "這是一段"},
      {"euckr", kEucKr, TextEncoding::EucKr, "이것은"},
  };
  // The corpus lies outside the source directory and may be absent. The tests then run on the two
  // built-in samples without reporting a skip.
  if (std::filesystem::exists(kSjisCorpus))
    v.push_back({"shiftjis corpus", read_file(kSjisCorpus), TextEncoding::ShiftJis,
                 "========"});
  return v;
}

TEST(CjkTags, DetectedAsTheirOwnEncoding) {
  for (const auto& s : samples()) {
    const auto got = detect_text_encoding(s.bytes);
    EXPECT_EQ(got.encoding, s.encoding) << s.name;
    // These encodings carry no mark, so the guess is never certain, however well the bytes fit.
    EXPECT_FLOAT_EQ(got.confidence, 0.6f) << s.name;
    EXPECT_FALSE(got.certain) << s.name;
    // A head cut inside a character (the large-file probe's sample) is still recognised.
    const std::size_t cut = s.bytes.size() - 1;
    // Cuts only where the last two bytes look like one double-byte character. The Big5 sample ends
    // in A1 43, so the cut leaves a lone lead byte A1. The EUC-KR sample ends in an ASCII full
    // stop, 2E, and is passed over.
    if (static_cast<unsigned char>(s.bytes[cut]) >= 0x40 &&
        static_cast<unsigned char>(s.bytes[cut - 1]) >= 0x81)
      EXPECT_EQ(detect_text_encoding(s.bytes.substr(0, cut)).encoding, s.encoding) << s.name;
  }
  // Japanese that the detector names but that does not decode cleanly stays GBK.
  EXPECT_EQ(detect_text_encoding("\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\xFD\xFE\xFF").encoding,
            TextEncoding::Gbk);
}

TEST(CjkTags, RoundTripIsByteExact) {
  for (const auto& s : samples()) {
    const DecodedText d = decode_text(s.bytes, s.encoding);
    EXPECT_TRUE(d.lossless) << s.name;
    // The round trip alone would also pass with a wrong table used in both directions, so the
    // start of the text is checked against known characters.
    EXPECT_TRUE(d.text.starts_with(s.starts)) << s.name;
    const auto back = encode_text(d.text, s.encoding);
    ASSERT_TRUE(back) << s.name;
    EXPECT_EQ(*back, s.bytes) << s.name;
    // The strict decode has to agree with the lenient one on valid input.
    EXPECT_EQ(decode_strict(s.bytes, s.encoding).value(), d.text) << s.name;
  }
}

TEST(CjkTags, EncoderSpecialCases) {
  struct Case {
    const char* name;
    std::string text;
    TextEncoding enc;
    std::string bytes;
  };
  // The yen sign and the overline go one way only: they are written as 5C and 7E, which the web
  // decode reads back as backslash and tilde. Where a character has several places in a table, the
  // row fixes which one is written, since the choice decides whether a file keeps its bytes on
  // saving.
  const std::vector<Case> cases = {
      {"sjis yen", "\xC2\xA5", TextEncoding::ShiftJis, "\x5C"},
      {"sjis overline", "\xE2\x80\xBE", TextEncoding::ShiftJis, "\x7E"},
      {"sjis halfwidth ka", "\xEF\xBD\xB6", TextEncoding::ShiftJis, "\xB6"},
      {"sjis minus", "\xE2\x88\x92", TextEncoding::ShiftJis, "\x81\x7C"},
      {"sjis hiragana a", "\xE3\x81\x82", TextEncoding::ShiftJis, "\x82\xA0"},
      {"sjis NEC-selected kanji is written in the IBM rows", "\xE7\xBA\x8A", TextEncoding::ShiftJis, "\xFA\x5C"},
      {"euckr ga", "\xEA\xB0\x80", TextEncoding::EucKr, "\xB0\xA1"},
      {"big5 first", "\xE4\xB8\x80", TextEncoding::Big5, "\xA4\x40"},
      {"big5 box drawing takes the last pointer", "\xE2\x95\x90", TextEncoding::Big5,
       "\xF9\xF9"},
      {"big5 shi takes the last pointer", "\xE5\x8D\x81", TextEncoding::Big5, "\xA4\x51"},
  };
  for (const auto& c : cases) {
    const auto got = encode_text(c.text, c.enc);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.bytes) << c.name;
  }
}

TEST(CjkTags, UnencodableCharacters) {
  struct Case {
    TextEncoding enc;
    std::string text;
    char32_t ch;
    std::uint64_t line, column;
  };
  // Lines and columns count from 1, and columns count characters, not bytes. In the second row "a"
  // is column 1, the three-byte Chinese character is column 2 and U+1F600 is column 3. The
  // characters before the refused one are encodable, so the first failure is the one reported.
  const std::vector<Case> cases = {
      {TextEncoding::ShiftJis, "ok\n\xEA\xB0\x80", 0xAC00, 2, 1},  // Hangul
      {TextEncoding::EucKr, "a\xE4\xB8\xAD\xF0\x9F\x98\x80", 0x1F600, 1, 3},
      {TextEncoding::Big5, "\xE4\xB8\xAD\xEA\xB0\x80", 0xAC00, 1, 2},  // Hangul
  };
  for (const auto& c : cases) {
    const auto got = encode_text(c.text, c.enc);
    ASSERT_FALSE(got) << to_string(c.enc);
    EXPECT_EQ(got.error().character, c.ch) << to_string(c.enc);
    EXPECT_EQ(got.error().line, c.line) << to_string(c.enc);
    EXPECT_EQ(got.error().column, c.column) << to_string(c.enc);
  }
}

TEST(CjkTags, StreamDecoderAcrossEveryCut) {
  for (const auto& s : samples()) {
    const std::string whole = decode_text(s.bytes, s.encoding).text;
    // The step of 7 makes the cuts 1, 8, 15 and so on, alternating between odd and even. The Big5
    // sample consists of two-byte characters only, so every odd cut falls inside a character and
    // every even one between two.
    for (std::size_t cut = 1; cut < s.bytes.size(); cut += 7) {
      TextStreamDecoder d(s.encoding, true);
      // Both calls append to the same string, and the flag is true only for the last chunk.
      std::string out;
      ASSERT_TRUE(d.feed(std::string_view(s.bytes).substr(0, cut), false, out)) << s.name << cut;
      ASSERT_TRUE(d.feed(std::string_view(s.bytes).substr(cut), true, out)) << s.name << cut;
      EXPECT_EQ(out, whole) << s.name << " cut at " << cut;
      EXPECT_TRUE(d.lossless());
    }
  }
  TextStreamDecoder bad(TextEncoding::ShiftJis, false);
  std::string out;
  // The lead byte 82 must be held back here, as its trail byte A0 arrives with the next chunk and
  // together they make U+3042.
  bad.feed("ab\x82", false, out);
  bad.feed("\xA0\xFF", true, out);
  EXPECT_EQ(out, "ab\xE3\x81\x82\xEF\xBF\xBD");
  // The offset counts from the start of the stream, not of the chunk: a, b, 82 and A0 take 0 to 3,
  // so FF is at 4, although it is byte 1 of its own chunk.
  EXPECT_EQ(bad.error_offset(), 4u);
}

TEST(CjkTags, TagsAndLabels) {
  struct Case {
    TextEncoding enc;
    const char* tag;
    const char* label;
  };
  const std::vector<Case> cases = {
      {TextEncoding::ShiftJis, "shiftjis", "Shift_JIS"},
      {TextEncoding::EucKr, "euckr", "EUC-KR"},
      {TextEncoding::Big5, "big5", "Big5"},
      {TextEncoding::Ansi, "ansi", "ANSI"},  // the stored values before them keep their place
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.enc), c.tag);
    EXPECT_EQ(text_encoding_from_string(c.tag), c.enc);
    EXPECT_EQ(encoding_label(c.enc), c.label);
  }
  // Pins the number itself, because a new value inserted before Ansi would change the meaning of
  // stored ones.
  EXPECT_EQ(static_cast<int>(TextEncoding::Ansi), 5);
  // Only the tag is parsed; the label shown to users and the hyphenated name are refused.
  EXPECT_FALSE(text_encoding_from_string("Shift_JIS"));
  EXPECT_FALSE(text_encoding_from_string("euc-kr"));
  // A lone lead byte at the end is an error in a strict decode, and the message names the encoding
  // by its label.
  EXPECT_EQ(decode_strict("\x82", TextEncoding::ShiftJis).error().message,
            "含非法的 Shift_JIS 字节序列");
}

}  // namespace
}  // namespace kl
