/*
 * Tests the UTF-8 helpers for lossy repair, strict validation, trimming and conversion from UTF-16
 * units. Broken input is written as raw byte escapes, and the expected bytes EF BF BD are the
 * replacement character U+FFFD.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  EXPECT_EQ(utf8_lossy("a\xE4\xB8\xAD"), "a中");
  EXPECT_EQ(utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE4\xB8x"), "\xEF\xBF\xBDx");
  // F0 must be followed by 90 to BF, so 80 does not continue it and both bytes are replaced
  // separately. In the same way ED allows only 80 to 9F next, which gives three replacements
  // below, while E4 B8 above is a proper start and gets one.
  EXPECT_EQ(utf8_lossy("\xF0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Valid, RejectsOverlongsSurrogatesAndCutCharacters) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The longer texts put the fault behind 8 or more good bytes, so a check that takes several
  // bytes at a time is tested past its first step.
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"\xE4\xB8\xAD", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE4\xB8", false},          // cut short
      {"\x80", false},              // stray continuation
      {"0123456789abcdef\x80", false},
      {"12345678\xE4\xB8\xAD"
       "12345678\xE4\xB8",
       false},
      {"12345678\xE4\xB8\xAD"
       "12345678\xE4\xB8\xAD",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Trim, WhiteSpaceCharactersGoOtherBytesStay) {
  EXPECT_EQ(trim_utf8_white_space(" \t1\u3000\u00A0"), "1");
  EXPECT_EQ(trim_utf8_white_space("\u2028a b\u205F"), "a b");
  EXPECT_EQ(trim_utf8_white_space("\u200B"), "\u200B");  // zero width space is not White_Space
  EXPECT_EQ(trim_utf8_white_space("\xA0x\x85"), "\xA0x\x85");  // stray bytes, not characters
  EXPECT_EQ(trim_utf8_white_space(" \n "), "");
  EXPECT_EQ(trim_utf8_white_space("\u3000x\u2003\r"), "x");
  EXPECT_EQ(trim_utf8_white_space("x\u0085"), "x");
  EXPECT_EQ(trim_utf8_white_space("\u00A0\u00A0"), "");
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// Zero units at the end are dropped but one between letters is kept, so A 0 B 0 0 gives three
// bytes. A surrogate without its partner becomes U+FFFD.
TEST(WideToString, Cases) {
  struct {
    std::u16string units;
    std::string text;
  } cases[] = {
      {std::u16string(u"A\0B\0\0", 5), std::string("A\0B", 3)},
      {std::u16string(u"\0", 1), ""},
      {u"", ""},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},
      {u"\U0001F600中", "\xF0\x9F\x98\x80\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(wide_to_string(c.units), c.text);
}

}  // namespace
}  // namespace kl
