/*
 * Lower-cases UTF-8 text, with a byte loop for pure ASCII and a round trip through UTF-16 and ICU
 * for the rest. If ICU's case mapping fails, the text comes back through utf8_lossy with its case
 * unchanged.
 */
#include "text/text_case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace kl {
namespace {

bool case_is_ascii(std::string_view s) {
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would compare as
  // negative.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

void append_ascii_lower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c);
}

std::u16string to_utf16(std::string_view s) {
  // UTF-8 never needs more UTF-16 units than it has bytes, so one call suffices; the extra unit
  // leaves room for a terminator.
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &len, s.data(),
                       int32_t(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(std::size_t(len));
  return out;
}

std::string to_utf8(std::u16string_view s) {
  // One unit takes at most three bytes, and a surrogate pair takes four for two.
  std::string out(s.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), int32_t(out.size()), &len,
                     reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()), 0xFFFD, nullptr,
                     &err);
  if (U_FAILURE(err)) return {};
  out.resize(std::size_t(len));
  return out;
}

}  // namespace


std::string unicode_lower(std::string_view s) {
  if (case_is_ascii(s)) {
    std::string out;
    out.reserve(s.size());
    append_ascii_lower(out, s);
    return out;
  }
  std::u16string u = to_utf16(s);
  std::u16string lower(u.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strToLower(reinterpret_cast<UChar*>(lower.data()), int32_t(lower.size()),
                               reinterpret_cast<const UChar*>(u.data()), int32_t(u.size()), "",
                               &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // Lower-casing can lengthen text: ten "İ" need 20 units but get 18, so the second pass uses
      // the length ICU reported, plus one.
      lower.assign(std::size_t(len) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(err)) return utf8_lossy(s);
    lower.resize(std::size_t(len));
    return to_utf8(lower);
  }
  return utf8_lossy(s);
}

void append_unicode_lower(std::string& out, std::string_view s) {
  if (case_is_ascii(s))
    append_ascii_lower(out, s);
  else
    out += unicode_lower(s);
}

}  // namespace kl
