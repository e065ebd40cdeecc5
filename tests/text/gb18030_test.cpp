// The gb18030 decoder and the GBK encoder against Node's TextDecoder (the current Encoding
// Standard), sequence by sequence. Skipped when node is not installed.
#include "text/gb18030.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "text/encoding.hpp"
#include "text/stream_decoder.hpp"

namespace kl {
namespace {

// Runs the reference script in the given mode and returns its standard output, or an empty string
// when the pipe cannot be opened. A run that ends early gives a short string, which the bounds
// checks in the tests then report.
std::string run_node(const char* mode) {
  const std::string cmd =
      std::string("node ") + KL_SOURCE_DIR + "/tests/text/gb18030_reference.js " + mode;
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[1 << 16];
  // The output is binary and holds zero bytes, so it is appended by count and not as a C string.
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// True only when the shell finds node and it exits with 0; the redirection keeps the probe out of
// the test log.
bool have_node() {
  return std::system("node --version >/dev/null 2>&1") == 0;
}

std::string decode(const std::string& bytes) {
  std::string out;
  gb18030_decode_append(bytes, out);
  return out;
}

// The script writes one record per input and no input beside it, so both sides must walk the same
// sequences in the same order: single bytes, then lead and trail pairs, then four-byte sequences.
// A record is a two-byte length, low byte first, followed by the UTF-8 text. Byte 80, for
// instance, decodes to the euro sign and gives 03 00 E2 82 AC.
TEST(Gb18030, EverySequenceMatchesNode) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const std::string ref = run_node("decode");
  std::vector<std::string> inputs;
  for (int b = 0; b < 256; ++b) inputs.push_back(std::string(1, static_cast<char>(b)));
  // All 256 second bytes are tried, not just valid trails, so recovery after a bad pair is
  // compared too.
  for (int l = 0x81; l <= 0xFE; ++l)
    for (int t = 0; t < 256; ++t) inputs.push_back({static_cast<char>(l), static_cast<char>(t)});
  std::size_t pos = 0, diffs = 0, count = 0;
  // Takes the next reference record, so calling it out of order or skipping an input shifts every
  // later comparison.
  auto check = [&](const std::string& in) {
    ASSERT_LE(pos + 2, ref.size());
    // The casts to unsigned char matter: a plain char of 0x80 or more may be negative and would
    // set the high bits of the length.
    const std::size_t len =
        static_cast<unsigned char>(ref[pos]) | static_cast<unsigned char>(ref[pos + 1]) << 8;
    const std::string want = ref.substr(pos + 2, len);
    pos += 2 + len;
    ++count;
    // Every difference is counted, but only the first five are printed; over a million and a half
    // inputs could otherwise flood the log.
    if (decode(in) != want && ++diffs <= 5) {
      ADD_FAILURE() << "bytes " << testing::PrintToString(in) << " differ";
    }
  };
  for (const auto& in : inputs) check(in);
  std::string four(4, '\0');
  // Lead and third byte have 126 values, second and fourth have 10, which makes 1,587,600
  // sequences, assigned or not.
  for (int a = 0x81; a <= 0xFE; ++a)
    for (int b = 0x30; b <= 0x39; ++b)
      for (int c = 0x81; c <= 0xFE; ++c)
        for (int d = 0x30; d <= 0x39; ++d) {
          four = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                  static_cast<char>(d)};
          check(four);
        }
  // Nothing may be left over: a reference with extra records means the two loops no longer agree.
  EXPECT_EQ(pos, ref.size());
  EXPECT_EQ(count, 256u + 126u * 256u + 126u * 10u * 126u * 10u);
  EXPECT_EQ(diffs, 0u);
}

// Here a record is one length byte and then the GBK bytes, with length 0 for a character GBK
// cannot hold. The script leaves out surrogates as this loop does, so the records stay in step.
TEST(Gb18030, GbkEncoderMatchesReference) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const std::string ref = run_node("gbk");
  std::size_t pos = 0, diffs = 0;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    ASSERT_LT(pos, ref.size());
    const std::size_t len = static_cast<unsigned char>(ref[pos]);
    const std::string want = ref.substr(pos + 1, len);
    pos += 1 + len;
    std::string got;
    const bool ok = gb18030_encode_char(cp, true, got);
    // Success must agree with a nonzero length, and a refused character must leave the output
    // empty, since the wanted text is then empty.
    if ((ok != (len > 0) || got != want) && ++diffs <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
  EXPECT_EQ(pos, ref.size());
  EXPECT_EQ(diffs, 0u);
}

// The run encoder gives the character encoder's bytes for every scalar (each alone, and all of
// them in one text between ASCII, so the eight-byte ASCII steps meet every neighbour) and stops
// at the first one GBK cannot hold.
TEST(Gb18030, GbkRunEncoderMatchesTheCharacterEncoder) {
  std::string text, want;
  std::size_t diffs = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string utf8, one, alone;
    append_utf8(utf8, cp);
    const bool ok = gb18030_encode_char(cp, true, one);
    const auto bad = gbk_encode_append(utf8, alone);
    // Three ways to differ: one encoder accepts what the other refuses, the bytes are not the
    // same, or a refusal names the wrong character or leaves output behind.
    if (ok != !bad || (ok && alone != one) || (!ok && (*bad != cp || !alone.empty()))) {
      if (++diffs <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    if (ok) {
      // The run of 0 to 10 letters shifts the next character against the eight-byte steps and is
      // sometimes longer than one step. U+4E2D is 20013, and 20013 % 11 is 4, so four letters
      // follow it.
      text += utf8 + std::string(cp % 11, 'a');
      want += one + std::string(cp % 11, 'a');
    }
  }
  EXPECT_EQ(diffs, 0u);
  std::string got = "kept";
  EXPECT_EQ(gbk_encode_append(text, got), std::nullopt);
  EXPECT_EQ(got, "kept" + want);
  got.clear();
  // U+4E2D becomes D6 D0, then U+1F600 stops the run: what came before it stays in the output and
  // the x after it is not reached.
  EXPECT_EQ(gbk_encode_append("ab\xE4\xB8\xAD\xF0\x9F\x98\x80x", got), char32_t{0x1F600});
  EXPECT_EQ(got, "ab\xD6\xD0");
  got.clear();
  EXPECT_EQ(gbk_encode_append("a\xE4\xB8", got), char32_t{0xFFFD});  // cut short: ill-formed
  EXPECT_EQ(got, "a");
}

TEST(Gb18030, EncodersRoundTrip) {
  // GBK: every encodable BMP scalar decodes back to itself.
  // gb18030: every scalar outside the private use area does too (the private use characters
  // that the current index maps to standard characters have no round trip).
  auto decode_one = [](const std::string& bytes) {
    std::string text;
    EXPECT_TRUE(gb18030_decode_append(bytes, text));
    std::u32string cps;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // A small UTF-8 reader that does no checks of its own; it relies on the decoder having
    // produced well-formed text.
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char b = p[i];
      const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for two, three or four
      // bytes. E4 B8 AD gives 4, then 138, then 4E2D.
      char32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
      for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
      cps.push_back(cp);
      i += n;
    }
    return cps;
  };
  std::size_t gbk_count = 0, diffs = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string bytes;
    if (cp < 0x10000 && gb18030_encode_char(cp, true, bytes)) {
      ++gbk_count;
      if (decode_one(bytes) != std::u32string(1, cp)) ++diffs;
    }
    bytes.clear();
    if (!gb18030_encode_char(cp, false, bytes)) {
      // U+E5E5 is the one scalar gb18030 may refuse; a refusal of any other fails here.
      EXPECT_EQ(static_cast<std::uint32_t>(cp), 0xE5E5u);
      continue;
    }
    if ((cp < 0xE000 || cp > 0xF8FF) && decode_one(bytes) != std::u32string(1, cp)) ++diffs;
  }
  EXPECT_EQ(diffs, 0u);
  // A floor on the count, so an encoder that refused nearly everything could not pass by having
  // nothing to compare.
  EXPECT_GT(gbk_count, 21000u);
}

TEST(Gb18030, ErrorRecoveryAndSpecialBytes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Some expected texts are split into two literals because a hex escape takes every hex digit
  // after it: \xBD followed by 0A would be read as one escape. After a broken four-byte sequence
  // only the lead is replaced and the rest is read again.
  const std::vector<Case> cases = {
      {"\x80", "\xE2\x82\xAC"},
      {"\xFE\x51", "\xEE\xA0\x96"},      // U+E816
      {"\xA6\xD9", "\xEF\xB8\x90"},      // U+FE10
      {"\x81\x7F", "\xEF\xBF\xBD\x7F"},  // the ASCII trail is read again
      {"\x81\x30\x41",
       "\xEF\xBF\xBD"
       "0A"},
      {"\x81\x30\x81\x41",
       "\xEF\xBF\xBD"
       "0\xE4\xB8\x84"},                         // 81 41 is read again: 丄
      {"\x84\x31\xA4\x39", "\xEF\xBF\xBF"},      // U+FFFF
      {"\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xE3\x32\x9A\x36", "\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xD6", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Gb18030, ChunkedDecodingMatchesWholeAndReportsOffsets) {
  // 中文 + four-byte U+0080 + ASCII + a bad lead byte at offset 11.
  const std::string bytes = "\xD6\xD0\xCE\xC4\x81\x30\x81\x30xyz\xFFok";  // ... U+0080 ...
  const std::string whole = decode(bytes);
  // Both ends are included, so an empty first chunk and an empty last chunk are tried as well as
  // cuts inside a sequence.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Gb18030Decoder d;
    std::string out;
    d.feed(std::string_view(bytes).substr(0, cut), false, out);
    d.feed(std::string_view(bytes).substr(cut), true, out);
    EXPECT_EQ(out, whole) << cut;
    // The offset counts from the start of the stream, whichever chunk the bad byte arrives in.
    EXPECT_EQ(d.error_offset(), std::optional<std::uint64_t>(11)) << cut;
  }
  // In strict mode the feed fails at the bad byte, keeps the text before it, and writes neither a
  // replacement character nor the ok that follows.
  Gb18030Decoder strict(true);
  std::string out;
  EXPECT_FALSE(strict.feed(bytes, true, out));
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87\xC2\x80xyz");
  EXPECT_EQ(strict.error_offset(), std::optional<std::uint64_t>(11));
}

TEST(TextStreamDecoder, ChunksGiveTheWholeDecodeAndTheFirstBadOffset) {
  struct Case {
    TextEncoding enc;
    std::string bytes;
    // Offset of the first bad byte in the whole input, marks included; empty when the input is
    // well formed.
    std::optional<std::uint64_t> bad;
  };
  using namespace std::string_literals;
  // In the second case C0 at 4 is reported and the later FF is not. In the UTF-16LE case the mark,
  // one letter and a surrogate pair fill bytes 0 to 7, so the lone surrogate starts at 8. The s
  // suffix keeps the zero bytes in the literals.
  const std::vector<Case> cases = {
      {TextEncoding::Utf8, "a\xE4\xB8\xAD\xF0\x9F\x98\x80z", std::nullopt},
      {TextEncoding::Utf8, "a\xE4\xB8\xAD\xC0z\xFF", 4},
      {TextEncoding::Utf8Bom, "\xEF\xBB\xBF\xE4\xB8\xAD", std::nullopt},
      {TextEncoding::Utf16Le, "\xFF\xFE\x61\x00\x3D\xD8\x00\xDE\x00\xD8\x62\x00"s, 8},
      {TextEncoding::Utf16Be, "\xFE\xFF\x00\x61\xD8\x3D\xDE\x00"s, std::nullopt},
      {TextEncoding::Gbk, "\xD6\xD0\xFF", 2},
  };
  for (const auto& c : cases) {
    const std::string whole = decode_text(c.bytes, c.enc).text;
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      TextStreamDecoder d(c.enc);
      std::string out;
      d.feed(std::string_view(c.bytes).substr(0, cut), false, out);
      d.feed(std::string_view(c.bytes).substr(cut), true, out);
      EXPECT_EQ(out, whole) << testing::PrintToString(c.bytes) << " cut " << cut;
      EXPECT_EQ(d.error_offset(), c.bad) << testing::PrintToString(c.bytes) << " cut " << cut;
    }
  }
}

}  // namespace
}  // namespace kl
