/*
 * Maps encoding labels to the Encoding Standard's names, guesses the encoding of unlabelled bytes
 * and decodes bytes to UTF-8. Detection tries UTF-16 without a mark first, then uchardet, whose
 * answer is translated through the same label table. Decoding branches on the canonical name:
 * UTF-16, the GB family, other CJK sets, windows-1252 and UTF-8 have their own decoders, and the
 * remaining legacy names go to ICU. A byte-order mark, where the caller asks for that check,
 * overrides the given name. The decoders note whether anything had to be replaced by U+FFFD.
 */
#include "text/web_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "text/cjk_codecs.hpp"
#include "text/gb18030.hpp"
#include "text/utf8_validate.hpp"

namespace kl {
namespace {

// One row of the lookup table. `label` is the lower-case spelling searched for and `name` the
// canonical spelling that the decoders compare against. Both view string literals, so a returned
// name stays valid for the whole run.
struct Label {
  std::string_view label;
  std::string_view name;
};

// The labels of the Encoding Standard, sorted by label.
constexpr Label kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// The lookup is a binary search, so a row added out of order could make labels unreachable; this
// stops the build instead. Lower-case letters sort after digits, '-' and ':', and '_' falls
// between those and the letters.
static_assert(std::ranges::is_sorted(kLabels, {}, &Label::label));

// The Standard's ASCII whitespace, which leaves out the vertical tab that isspace would accept.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// windows-1252 bytes 0x80..0x9F; the rest map to the code point of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Each byte gives exactly one character, so decoding cannot fail. Byte 0x80 becomes U+20AC through
// the table, while 0xE9 becomes U+00E9 directly. The reserve is an estimate: non-ASCII characters
// take two or three bytes, and the string grows if there are many.
void windows1252_decode_append(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 4);
  for (unsigned char c : bytes) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else utf8_append(c < 0xA0 ? kWindows1252High[c - 0x80] : c, out);
  }
}

// The table above inverted rather than ICU's converter: ICU leaves 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D unmapped, where the Standard maps them to the C1 controls of the same number, so text
// read from any windows-1252 file would not always save back to its own bytes.
bool windows1252_encode_char(char32_t cp, std::string& out) {
  // These code points equal their byte. U+0080 to U+009F are left to the table search, because
  // just five of them have a byte there: U+0081 gives 0x81, but U+0080 is refused, since byte 0x80
  // means U+20AC.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // The index gives the byte: U+2019 stands at index 18, so it is written as 0x92. When nothing
  // matches, `out` is unchanged and the caller has to deal with the character.
  for (std::size_t i = 0; i < std::size(kWindows1252High); ++i) {
    if (kWindows1252High[i] == cp) {
      out.push_back(static_cast<char>(0x80 + i));
      return true;
    }
  }
  return false;
}

namespace {

// ICU converter names for the legacy encodings ICU decodes for us.
std::string_view icu_name(std::string_view name) {
  // The two names share one byte mapping and differ in how the text's direction is handled, which
  // does not matter for decoding.
  if (name == "ISO-8859-8-I") return "ISO-8859-8";
  if (name == "Big5") return "Big5-HKSCS";
  if (name == "EUC-KR") return "windows-949";
  if (name == "Shift_JIS") return "windows-31j";
  return name;
}

// Writes U+FFFD for every unmappable or illegal sequence and notes that one happened.
void substitute_cb(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                   UConverterCallbackReason reason, UErrorCode* err) {
  // The notices past this value are not decoding errors. ICU also calls back when the converter is
  // closed, and decode_icu reads the flag after that, so setting it here would mark clean
  // conversions as lossy.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  // Clearing the error below tells ICU that the sequence was dealt with, so conversion goes on
  // after it instead of stopping.
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

// Decodes the whole input in one go through a fixed buffer, emptied into `r.text` after each
// round. `replaced` is handed to the callback by address, so it has to live until the converter is
// closed.
WebDecoded decode_icu(std::string_view bytes, std::string_view name) {
  WebDecoded r;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(std::string(icu_name(name)).c_str(), &err);
  // Without a converter of that name the bytes are read as UTF-8, and `lossless` then reports on
  // that reading.
  if (U_FAILURE(err)) {
    r.lossless = utf8_decode_append(bytes, r.text);
    return r;
  }
  bool replaced = false;
  ucnv_setToUCallBack(cnv, substitute_cb, &replaced, nullptr, nullptr, &err);
  std::array<UChar, 8192> buf;
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  bool flushed = false;
  while (!flushed) {
    UChar* target = buf.data();
    // ICU functions return at once when the error code already holds a failure, so the overflow
    // from the previous round must be cleared first.
    err = U_ZERO_ERROR;
    // The flush argument is true from the first round, because `src` to `end` already covers all
    // the remaining input. ICU moves `src` forward, so the next round resumes where the buffer
    // filled up.
    ucnv_toUnicode(cnv, &target, buf.data() + buf.size(), &src, end, nullptr, true, &err);
    for (UChar* u = buf.data(); u < target; ++u) {
      char32_t cp = *u;
      if (cp >= 0xD800 && cp < 0xDC00 && u + 1 < target && u[1] >= 0xDC00 && u[1] < 0xE000) {
        // A pair has to become one code point before it is written, since surrogates have no UTF-8
        // form of their own.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (u[1] - 0xDC00);
        ++u;
      }
      utf8_append(cp, r.text);
    }
    // Overflow means that more output is waiting; any other result ends the loop.
    if (err != U_BUFFER_OVERFLOW_ERROR) flushed = true;
  }
  ucnv_close(cnv);
  r.lossless = !replaced;
  return r;
}

}  // namespace

// Resolves a label as found in a document to its canonical name, ignoring case and surrounding
// whitespace: " Latin1\n" becomes "latin1" and gives "windows-1252". Unknown labels give nullopt,
// so callers can tell them from the fallback encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  // No label in the table reaches 32 characters, so the limit rejects nothing valid and keeps long
  // input from being copied.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string lower(label);
  // ASCII letters are folded by hand, so the result does not depend on the C locale.
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto it =
      std::lower_bound(std::begin(kLabels), std::end(kLabels), lower,
                       [](const Label& l, const std::string& s) { return l.label < s; });
  // lower_bound gives the first label not less than the key, which need not be equal: "utf9" lands
  // on "visual" and must be refused.
  if (it == std::end(kLabels) || it->label != lower) return std::nullopt;
  return it->name;
}

// UTF-16 without a byte-order mark, which the detector library does not recognise. Real UTF-16
// text holds ASCII (spaces, digits, punctuation, line breaks), whose zero high bytes all sit at
// one parity, while no 8-bit text holds zero bytes at all. Guessed when at least one unit in 32
// has a zero byte, at least four in five zeros sit at the odd offsets (little-endian) or the
// even ones (big-endian; U+4E00 and its like put the others there), and every unit decodes to text: no unpaired surrogate, no
// noncharacter, no control character but tab, line feed and carriage return.
std::optional<std::string_view> guess_utf16_without_mark(std::string_view sample) {
  // An odd final byte is ignored, because a sample may be cut in the middle of a unit.
  const std::size_t n = sample.size() & ~std::size_t{1};
  if (n < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(sample.data());
  std::size_t zero_even = 0, zero_odd = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    // Each comparison adds 0 or 1. "Hi!" and a line feed in little-endian UTF-16 give zero_odd 4
    // and zero_even 0 over 4 units, which passes the first test below.
    zero_even += p[i] == 0;
    zero_odd += p[i + 1] == 0;
  }
  const std::size_t units = n / 2;
  bool big_endian;
  // The products avoid division and rounding: 64 units need at least two zeros on the leading
  // side, and eight zeros there allow at most two on the other. A sample without zeros fails both
  // tests, since there are at least two units.
  if (zero_odd * 32 >= units && zero_even * 4 <= zero_odd) {
    big_endian = false;
  } else if (zero_even * 32 >= units && zero_odd * 4 <= zero_even) {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
  };
  for (std::size_t i = 0; i < n; i += 2) {
    const char32_t u = unit(i);
    // This also refuses U+0000, so binary data with runs of zero bytes does not pass as text.
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return std::nullopt;
    // U+FFFE is what a byte-order mark looks like when read in the wrong order.
    if (u == 0xFFFE || u == 0xFFFF || (u >= 0xFDD0 && u <= 0xFDEF)) return std::nullopt;
    if (u >= 0xDC00 && u < 0xE000) return std::nullopt;  // a low surrogate alone
    if (u >= 0xD800 && u < 0xDC00) {
      // The units before this one have all passed, so a pair cut by the end of the sample does not
      // spoil the guess.
      if (i + 2 >= n) break;  // the sample may end inside a pair
      const char32_t next = unit(i + 2);
      if (next < 0xDC00 || next >= 0xE000) return std::nullopt;
      // Steps over the low half, which the check for a lone low surrogate would otherwise reject
      // on the next turn.
      i += 2;
    }
  }
  return big_endian ? "UTF-16BE" : "UTF-16LE";
}

namespace {

// Zero bytes count as ASCII here, so English text in UTF-16 passes this test as well.
bool only_ascii_bytes(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether one side of the byte pairs is zero in at least three units of four, as English
// written in UTF-16 is.
bool zero_side_dominant(std::string_view bytes) {
  // The larger count decides, so byte order does not matter: of 4 units, 3 must have their zero on
  // the same side. Fewer than two units are never enough.
  const std::size_t units = bytes.size() / 2;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    even += bytes[i] == 0;
    odd += bytes[i + 1] == 0;
  }
  return units >= 2 && std::max(even, odd) * 4 >= units * 3;
}

}  // namespace

std::optional<std::string_view> utf16_text_without_mark(std::string_view sample) {
  auto utf16 = guess_utf16_without_mark(sample);
  if (!utf16) return std::nullopt;
  // Plain ASCII with a stray zero byte can look like UTF-16. The bytes "abcde", 0, "fg" form four
  // acceptable units with one zero at an odd offset, so the guess is UTF-16LE; one zero in four
  // units is too few here, and the guess is dropped.
  if (only_ascii_bytes(sample) && !zero_side_dominant(sample)) return std::nullopt;
  return utf16;
}

std::string detect_web_encoding(std::string_view sample) {
  // The UTF-16 test comes first because uchardet would give some other answer for such text.
  if (auto utf16 = utf16_text_without_mark(sample)) return std::string(*utf16);
  return guess_web_encoding(sample);
}

// Asks uchardet for a charset and turns its answer into a name that decode_web knows. The result
// is never empty: without a usable answer it is "UTF-8" or "windows-1252".
std::string guess_web_encoding(std::string_view sample) {
  std::string answer;
  {
    uchardet_t ud = uchardet_new();
    // Zero means success. On failure `answer` stays empty and the choice falls to the checks at
    // the end.
    if (uchardet_handle_data(ud, sample.data(), sample.size()) == 0) {
      uchardet_data_end(ud);
      // The name belongs to the detector, so it is copied before uchardet_delete.
      if (const char* name = uchardet_get_charset(ud)) answer = name;
    }
    uchardet_delete(ud);
  }
  std::string lower = answer;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The detector names GB2312 text "GB18030"; the Standard's detectors answer GBK for it,
  // which decodes the same bytes the same way.
  if (lower == "gb18030") return "GBK";
  // The label table holds this encoding only with its "x-" prefix, so the lookup below would miss
  // the detector's spelling.
  if (lower == "mac-cyrillic") return "x-mac-cyrillic";
  // Korean text is named by its Windows superset (code page 949), which is what the
  // Standard's EUC-KR decodes.
  if (lower == "uhc") return "EUC-KR";
  // "replacement" is passed over because decode_web would reduce the whole text to a single
  // U+FFFD.
  if (auto name = encoding_for_label(lower); name && *name != "replacement")
    return std::string(*name);
  // Nothing the Standard names (no answer, UTF-32, EUC-TW...): valid UTF-8 with non-ASCII
  // bytes is UTF-8, anything else the Standard's fallback.
  if (utf8_valid(sample)) {
    // Pure ASCII is valid UTF-8 too, but says nothing about the encoding, so it takes the
    // fallback, which decodes it to the same characters.
    for (char c : sample) {
      if (static_cast<unsigned char>(c) >= 0x80) return "UTF-8";
    }
  }
  return "windows-1252";
}

// Decodes unit by unit, joining surrogate pairs and writing U+FFFD for each unpaired one. It keeps
// no state between calls, so a caller working in chunks has to hold back an odd byte or a trailing
// high surrogate itself.
bool utf16_decode_append(std::string_view bytes, bool big_endian, std::string& out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  // A two-byte unit takes at most three bytes in UTF-8, and a pair takes four for four, so half as
  // much again covers all complete units.
  out.reserve(out.size() + n + n / 2);
  bool lossless = true;
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
  };
  std::size_t i = 0;
  while (i + 1 < n) {
    const char32_t u = unit(i);
    // Moving on before the tests makes unit(i) the following unit in the pair check below.
    i += 2;
    if (u < 0xD800 || u >= 0xE000) {
      utf8_append(u, out);
    } else if (u < 0xDC00 && i + 1 < n && unit(i) >= 0xDC00 && unit(i) < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      utf8_append(0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00), out);
      i += 2;
    } else {
      // Just the one unit is used up, so D83D 0041 gives U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      lossless = false;
    }
  }
  // A single byte is left when the length is odd; it cannot form a unit and counts as a loss.
  if (i < n) {
    out += "\xEF\xBF\xBD";
    lossless = false;
  }
  return lossless;
}

// `encoding` is compared exactly and should be a canonical name from encoding_for_label. A mere
// label such as "latin1" would miss its branch and reach ICU under that spelling. Names that the
// table does not know are decoded as UTF-8.
WebDecoded decode_web(std::string_view bytes, std::string_view encoding) {
  WebDecoded r;
  if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
    r.lossless = utf16_decode_append(bytes, encoding == "UTF-16BE", r.text);
  } else if (encoding == "GBK" || encoding == "gb18030") {
    // Both names share one decoder, since gb18030 extends GBK.
    r.lossless = gb18030_decode_append(bytes, r.text);
  } else if (encoding == "Shift_JIS") {
    r.lossless = cjk_decode_append(bytes, CjkEncoding::ShiftJis, r.text);
  } else if (encoding == "EUC-KR") {
    r.lossless = cjk_decode_append(bytes, CjkEncoding::EucKr, r.text);
  } else if (encoding == "Big5") {
    r.lossless = cjk_decode_append(bytes, CjkEncoding::Big5, r.text);
  } else if (encoding == "windows-1252") {
    windows1252_decode_append(bytes, r.text);
  } else if (encoding == "x-user-defined") {
    // Bytes from 0x80 up move to the private use area: 0x80 becomes U+F780 and 0xFF becomes
    // U+F7FF, so the original bytes can be recovered from the text.
    r.text.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
      if (c < 0x80) r.text.push_back(static_cast<char>(c));
      else utf8_append(0xF780 + c - 0x80, r.text);
    }
  } else if (encoding == "replacement") {
    // Whatever its length, non-empty input gives one U+FFFD, while empty input gives empty text
    // and no loss.
    if (!bytes.empty()) {
      r.text = "\xEF\xBF\xBD";
      r.lossless = false;
    }
  } else if (encoding == "UTF-8" || !encoding_for_label(encoding)) {
    r.lossless = utf8_decode_append(bytes, r.text);
  } else {
    r = decode_icu(bytes, encoding);
  }
  return r;
}

// Decodes with the encoding that a leading mark names, or with `encoding` when there is none. The
// mark is cut off and does not appear in the text. `used`, which may be null, receives the name
// that was applied; `encoding` must not view that same string, because it is overwritten before
// decoding starts.
WebDecoded decode_web_bom(std::string_view bytes, std::string_view encoding, std::string* used) {
  std::string_view chosen = encoding;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    chosen = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    chosen = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    chosen = "UTF-16BE";
    bytes.remove_prefix(2);
  }
  if (used) *used = std::string(chosen);
  return decode_web(bytes, chosen);
}

}  // namespace kl
