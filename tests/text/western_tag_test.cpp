// The Western single-byte tag (windows-1252, which also reads ISO-8859-1 files) and UTF-16
// without a mark: detection of generated samples and of every corpus file whose encoding is
// known, the corpus read in place; byte-exact round trips; the tag's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "models/text_enums.hpp"
#include "text/encoding.hpp"
#include "text/stream_decoder.hpp"
#include "text/web_encoding.hpp"

namespace kl {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Reads the bytes as they are, with no newline translation; a file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The corpus lies beside the source tree, not in it, so a checkout may come without it.
const fs::path kCorpus = fs::path(KL_SOURCE_DIR) / ".." / "shared" / "corpus";

// UTF-8 text to windows-1252 bytes (every character of these samples has a byte there).
std::string cp1252(std::string_view utf8) { return encode_text(utf8, TextEncoding::Windows1252).value(); }
// As above for GBK: value() needs every character of the sample to have a GBK form.
std::string gbk(std::string_view utf8) { return encode_text(utf8, TextEncoding::Gbk).value(); }

// From full sentences down to a single accented letter, because short input gives detection the
// least to go on. The last sample is just E9 0A, and 0A cannot be the second byte of a GBK pair.
const std::vector<std::string> kWestern = {
    "Größe, Höhe und Länge: Die Straße führt über die Brücke.\n",
    "Le café est très bon, déjà été à Noël ; où est l'hôtel ?\n",
    "El niño comió piñata en España; ¿qué pasó mañana?\n",
    "Smörgåsbord på Åland, Øresund og Færøerne.\n",
    "Preis: 12 € – „Angebot“ für Müller & Söhne…\n",
    "naïve façade, coöperate, résumé\n",
    "é\n",
};

// The shortest samples are four bytes, all of them high, which are also letters and signs in
// windows-1252. Others mix in ASCII, digits and line breaks.
const std::vector<std::string> kChinese = {
    "中文",
    "你好",
    "中文测试",
    "中文测试，这是一段用于检测的简体中文文字。",
    "第一行：中文 1\n第二行：English mixed 混合 2\n",
    "今天天气很好，我们一起去公园散步吧。图书馆里有很多书籍。",
    "日志 2024-01-01 12:00:00 错误：连接超时，正在重试（第 3 次）\n",
    "价格 12 元，数量 3 个，合计 36 元。\n",
    "a,b,c\n张三,李四,王五\n",
    "配置文件已保存。",
};

TEST(WesternTag, WindowsSamplesAreWestern) {
  for (const auto& text : kWestern) {
    const std::string bytes = cp1252(text);
    const auto got = detect_text_encoding(bytes);
    EXPECT_EQ(got.encoding, TextEncoding::Windows1252) << text << " (detector: " << guess_web_encoding(bytes) << ")";
    // The Western answer is a guess from statistics, so it carries a middling confidence and is
    // not marked certain.
    EXPECT_FLOAT_EQ(got.confidence, 0.6f) << text;
    EXPECT_FALSE(got.certain) << text;
    const DecodedText d = decode_text(bytes, TextEncoding::Windows1252);
    EXPECT_EQ(d.text, text);
    EXPECT_TRUE(d.lossless);
  }
}

TEST(WesternTag, ChineseInGbkStaysGbk) {
  for (const auto& text : kChinese) {
    // Once and three times over, so the answer must not change when the same text gets longer.
    for (const std::string& bytes : {gbk(text), gbk(text + text + text)}) {
      const auto got = detect_text_encoding(bytes);
      EXPECT_EQ(got.encoding, TextEncoding::Gbk) << text;
      // The repeated sample decodes to three copies; comparing the first one serves both lengths.
      EXPECT_EQ(decode_text(bytes, got.encoding).text.substr(0, text.size()), text);
    }
  }
}

// Every corpus file whose encoding is known, read where it lies; a new file in these folders
// must be added here.
TEST(WesternTag, CorpusFilesKeepTheirEncoding) {
  // Keys are folder and file name. The UTF-32 sample is listed as UTF-16LE because its mark, FF FE
  // 00 00, begins with the UTF-16LE mark.
  const std::map<std::string, TextEncoding> want = {
      {"csv/blanks.csv", TextEncoding::Utf8},
      {"csv/empty.csv", TextEncoding::Utf8},
      {"csv/escaped_quotes.csv", TextEncoding::Utf8},
      {"csv/mac_newlines.csv", TextEncoding::Utf8},
      {"csv/newlines_crlf.csv", TextEncoding::Utf8},
      {"csv/quotes_and_newlines.csv", TextEncoding::Utf8},
      {"csv/simple_crlf.csv", TextEncoding::Utf8},
      {"csv/utf8.csv", TextEncoding::Utf8},
      {"csv/test_utf16_little.csv", TextEncoding::Utf16Le},
      {"csv/test_latin1.csv", TextEncoding::Windows1252},
      {"encoding/GB2312__14.blog.westca.com.xml", TextEncoding::Gbk},
      {"encoding/GB2312__chromium_gb18030_with_no_encoding_specified.html.xml", TextEncoding::Gbk},
      {"encoding/SHIFT_JIS__ude_2.txt", TextEncoding::ShiftJis},
      {"encoding/UTF-16__bom-utf-16-be.srt", TextEncoding::Utf16Be},
      {"encoding/UTF-32__bom-utf-32-le.srt", TextEncoding::Utf16Le},
      {"encoding/utf-8-sig__bom-utf-8.srt", TextEncoding::Utf8Bom},
      {"encoding/utf-8__ude_1.txt", TextEncoding::Utf8},
      {"encoding/utf-8__ude_russian.txt", TextEncoding::Utf8},
      {"text/drawio-diagrams-README.md", TextEncoding::Utf8},
  };
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  int checked = 0;
  for (const char* folder : {"csv", "encoding", "text"}) {
    for (const auto& e : fs::directory_iterator(kCorpus / folder)) {
      const std::string name = std::string(folder) + "/" + e.path().filename().string();
      // The list of sources is documentation and not a sample.
      if (e.path().filename() == "SOURCES.md") continue;
      const auto it = want.find(name);
      // Stops at a file the table does not know, before the iterator is used below.
      ASSERT_NE(it, want.end()) << "new sample " << name;
      EXPECT_EQ(detect_text_encoding(read_file(e.path())).encoding, it->second) << name;
      ++checked;
    }
  }
  // The loop catches files missing from the table; this count catches table entries whose file is
  // gone.
  EXPECT_EQ(checked, static_cast<int>(want.size()));
  // The Latin-1 sample's last byte is the copyright sign.
  const std::string latin1 = read_file(kCorpus / "csv" / "test_latin1.csv");
  EXPECT_TRUE(decode_text(latin1, TextEncoding::Windows1252).text.ends_with("5,\xC2\xA9"));
}

// In the Standard's windows-1252 each of the 256 byte values has a character of its own, so
// decoding loses nothing and encoding must give the same bytes back. The strict decoder must
// accept them all too.
TEST(WesternTag, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const DecodedText d = decode_text(all, TextEncoding::Windows1252);
  EXPECT_TRUE(d.lossless);
  EXPECT_EQ(encode_text(d.text, TextEncoding::Windows1252).value(), all);
  EXPECT_EQ(decode_strict(all, TextEncoding::Windows1252).value(), d.text);
  // The Standard's table: 0x80 is the euro sign, 0x81 the C1 control of the same number.
  EXPECT_EQ(decode_text("\x80\x81\x9F\xE9"s, TextEncoding::Windows1252).text,
            "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9");
  // Cuts at 1, 14, 27 and so on up to 248. The stream decoder is strict here, so a byte it took
  // for an error would fail the feed and not turn into a replacement character.
  for (std::size_t cut = 1; cut < all.size(); cut += 13) {
    TextStreamDecoder s(TextEncoding::Windows1252, true);
    std::string out;
    ASSERT_TRUE(s.feed(std::string_view(all).substr(0, cut), false, out));
    ASSERT_TRUE(s.feed(std::string_view(all).substr(cut), true, out));
    EXPECT_EQ(out, d.text) << cut;
  }
}

TEST(WesternTag, UnencodableCharacter) {
  const auto got = encode_text("ok\nGröße 中", TextEncoding::Windows1252);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().character, U'中');
  // The error names the first character without a byte and where it stands. Line and column start
  // at 1, and columns count characters: five letters and a space come before it, so it is at 7,
  // though in UTF-8 bytes it would be at 9.
  EXPECT_EQ(got.error().line, 2u);
  EXPECT_EQ(got.error().column, 7u);
}

TEST(WesternTag, TagAndLabel) {
  // The stored tag has no hyphen and the label has one. The tag parser takes only the stored form,
  // as the last check shows.
  EXPECT_EQ(to_string(TextEncoding::Windows1252), "windows1252");
  EXPECT_EQ(text_encoding_from_string("windows1252"), TextEncoding::Windows1252);
  EXPECT_EQ(encoding_label(TextEncoding::Windows1252), "Windows-1252");
  EXPECT_EQ(static_cast<int>(TextEncoding::Big5), 8);  // stored values before it keep their place
  EXPECT_FALSE(text_encoding_from_string("windows-1252"));
}

TEST(Utf16WithoutMark, EnglishTextIsUtf16) {
  // ASCII text makes every second byte zero, and the side the zeros fall on is the only sign of
  // the byte order.
  const std::string text = "This is a test of UTF-16 without a byte-order mark.\r\nSecond line.\r\n";
  std::string le, be;
  for (char c : text) {
    // T becomes 54 00 in little-endian and 00 54 in big-endian order. The braces build a
    // two-character string, so the zero is kept.
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  EXPECT_EQ(detect_text_encoding(le).encoding, TextEncoding::Utf16Le);
  EXPECT_EQ(detect_text_encoding(be).encoding, TextEncoding::Utf16Be);
  // Half of these bytes are zero, which must not make the text count as binary once the encoding
  // is known.
  EXPECT_FALSE(looks_binary(le, detect_text_encoding(le).encoding));
  EXPECT_EQ(decode_text(le, TextEncoding::Utf16Le).text, text);
}

}  // namespace
}  // namespace kl
