// The reader's Shift_JIS, EUC-KR and Big5 decodes against the Encoding Standard's decoders as
// the npm package text-encoding implements them, sequence by sequence: every byte alone and
// every byte 80..FF followed by every byte. Skipped when node or the package is missing.
#include "text/cjk_codecs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "text/web_encoding.hpp"

namespace kl {
namespace {

std::string run_reference(const char* encoding) {
  const std::string cmd = std::string("node ") + KL_SOURCE_DIR +
                          "/tests/text/cjk_reference.js " + encoding;
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

bool have_reference() {
  return std::system("node --version >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(std::string(KL_SOURCE_DIR) +
                                 "/ui/node_modules/text-encoding/lib/encoding-indexes.js");
}

class CjkDecoders : public testing::TestWithParam<const char*> {};

TEST_P(CjkDecoders, EveryOneAndTwoByteSequenceMatchesTheStandard) {
  if (!have_reference()) GTEST_SKIP() << "node or the text-encoding package is missing";
  const std::string name = GetParam();
  const std::string ref = run_reference(name.c_str());
  std::size_t pos = 0, diffs = 0, count = 0;
  auto check = [&](const std::string& in) {
    ASSERT_LE(pos + 2, ref.size());
    const std::size_t len =
        static_cast<unsigned char>(ref[pos]) | static_cast<unsigned char>(ref[pos + 1]) << 8;
    const std::string want = ref.substr(pos + 2, len);
    pos += 2 + len;
    ++count;
    const WebDecoded got = decode_web(in, name);
    if (got.text != want && ++diffs <= 5) {
      ADD_FAILURE() << name << ": bytes " << testing::PrintToString(in) << " give "
                    << testing::PrintToString(got.text) << ", the Standard "
                    << testing::PrintToString(want);
    }
    // Lossless exactly when no replacement character came out.
    EXPECT_EQ(got.lossless, want.find("\xEF\xBF\xBD") == std::string::npos) << name;
  };
  for (int b = 0; b < 256; ++b) check(std::string(1, static_cast<char>(b)));
  for (int l = 0x80; l <= 0xFF; ++l)
    for (int t = 0; t < 256; ++t) check({static_cast<char>(l), static_cast<char>(t)});
  EXPECT_EQ(pos, ref.size());
  EXPECT_EQ(count, 256u + 128u * 256u);
  EXPECT_EQ(diffs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Standard, CjkDecoders, testing::Values("Shift_JIS", "EUC-KR", "Big5"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Sequences of note, several of which ICU's converters of the same names map otherwise.
TEST(CjkDecoders, SequencesOfNote) {
  struct Case {
    const char* encoding;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"Shift_JIS", "\x5C\x7E", "\\~"},                      // ASCII stays ASCII
      {"Shift_JIS", "\x80", "\xC2\x80"},                     // U+0080
      {"Shift_JIS", "\xF0\x40", "\xEE\x80\x80"},             // end-user-defined → U+E000
      {"Shift_JIS", "\x81\x41", "\xE3\x80\x81"},             // 、
      {"Shift_JIS", "\x81\x20", "\xEF\xBF\xBD "},            // a bad trail that is ASCII stays
      {"Big5", "\x88\x62", "\xC3\x8A\xCC\x84"},              // Ê with a combining macron
      {"Big5", "\x87\x40", "\xE4\x8F\xB0"},                  // HKSCS 䏰
      {"EUC-KR", "\x81\x41", "\xEA\xB0\x82"},                // 갂, outside KS X 1001
      {"EUC-KR", "\x81\x5B", "\xEF\xBF\xBD["},               // no ASCII byte swallowed
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_web(c.bytes, c.encoding).text, c.text)
        << c.encoding << " " << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace kl
