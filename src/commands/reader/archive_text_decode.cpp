/*
 * Turns an entry's raw bytes into UTF-8 text, with a flag that tells whether anything had to be
 * replaced. The encoding is picked from the bytes first; decoding and the binary test then both
 * take the bytes together with that encoding. UTF-16 and GB18030 input becomes a UTF-16 string and
 * shares one last conversion to UTF-8, while UTF-8 input is only checked and, where malformed,
 * repaired. No state outlives a call: each GB18030 decode opens its own ICU converter.
 */
#include "commands/reader/archive_text_decode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "base/utf8.hpp"

namespace kl {
namespace {

// Only ever clears `lossless`, so the caller must start it at true.
std::string utf16_to_utf8(const std::u16string& units, bool& lossless) {
  if (units.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = 0, subs = 0;
  // Measures only: with no buffer ICU sets `len` and reports an overflow in `err`, which must be
  // cleared because ICU functions do nothing when handed a failure code.
  u_strToUTF8WithSub(nullptr, 0, &len, units.data(), std::int32_t(units.size()), 0xFFFD, &subs,
                     &err);
  std::string out(std::size_t(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), len, &len, units.data(), std::int32_t(units.size()), 0xFFFD, &subs,
                     &err);
  if (subs > 0) lossless = false;
  return out;
}

DecodedEntry decode_utf16(std::string_view bytes, bool big_endian) {
  DecodedEntry d;
  // Only the mark of the requested byte order is dropped.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == (big_endian ? 0xFE : 0xFF) &&
      static_cast<unsigned char>(bytes[1]) == (big_endian ? 0xFF : 0xFE))
    bytes.remove_prefix(2);
  // An odd last byte is left out here: 5 bytes give 2 units, and the fifth becomes one U+FFFD
  // below.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Big-endian 4E 2D and little-endian 2D 4E both give 0x4E2D.
    units[i] = char16_t(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  d.text = utf16_to_utf8(units, d.lossless);
  if (bytes.size() % 2) {  // a cut last unit
    d.text += "\xEF\xBF\xBD";
    d.lossless = false;
  }
  return d;
}

DecodedEntry decode_gb18030(std::string_view bytes) {
  DecodedEntry d;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open("GB18030", &err), ucnv_close);
  if (U_FAILURE(err)) return DecodedEntry{utf8_lossy(bytes), false};
  // First strictly, to learn whether anything needs replacing; then with replacements.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // One unit per byte is enough, as a four-byte sequence yields at most a surrogate pair; the
  // extra one is for the terminator.
  std::u16string units(bytes.size() + 1, u'\0');
  err = U_ZERO_ERROR;
  std::int32_t n = ucnv_toUChars(cnv.get(), units.data(), std::int32_t(units.size()), bytes.data(),
                                 std::int32_t(bytes.size()), &err);
  if (U_FAILURE(err)) {
    d.lossless = false;
    ucnv_reset(cnv.get());
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    units.assign(bytes.size() * 2 + 1, u'\0');
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(cnv.get(), units.data(), std::int32_t(units.size()), bytes.data(),
                      std::int32_t(bytes.size()), &err);
    if (U_FAILURE(err)) return DecodedEntry{utf8_lossy(bytes), false};
  }
  units.resize(std::size_t(n));
  bool ok = true;
  d.text = utf16_to_utf8(units, ok);
  // A U+FFFD put in by the converter is an ordinary character to utf16_to_utf8, so the earlier
  // loss has to be carried over.
  d.lossless = d.lossless && ok;
  return d;
}

}  // namespace

TextEncoding detect_entry_encoding(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return TextEncoding::Utf8Bom;
  if (starts("\xFF\xFE")) return TextEncoding::Utf16Le;
  if (starts("\xFE\xFF")) return TextEncoding::Utf16Be;
  return is_valid_utf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

DecodedEntry decode_entry(std::string bytes, TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf16Le:
      return decode_utf16(bytes, false);
    case TextEncoding::Utf16Be:
      return decode_utf16(bytes, true);
    case TextEncoding::Gbk:
    case TextEncoding::Ansi:
      return decode_gb18030(bytes);
    case TextEncoding::Utf8Bom:
      // Checked again because the encoding comes from the caller and the mark may not be there.
      if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
      [[fallthrough]];
    case TextEncoding::Utf8:
      break;
  }
  if (is_valid_utf8(bytes)) return DecodedEntry{std::move(bytes), true};
  return DecodedEntry{utf8_lossy(bytes), false};
}

bool entry_looks_binary(std::string_view bytes, TextEncoding enc) {
  // Plain ASCII in UTF-16 has a zero in every unit ('A' is 41 00 in little-endian), so the zero
  // test would call such text binary.
  if (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be) return false;
  return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

}  // namespace kl
