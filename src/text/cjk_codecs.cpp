#include "text/cjk_codecs.hpp"

#include <cstdint>
#include <iterator>

#include "text/utf8_validate.hpp"

namespace kl {

namespace {

#include "text/cjk_index.inc"

constexpr char32_t kNone = 0;

char32_t at(const char32_t* index, std::size_t size, std::uint32_t pointer) {
  return pointer < size ? index[pointer] : kNone;
}

// The decoders share one shape: a lead byte, then a trail byte that either completes a pair or
// is an error (an ASCII trail is decoded again). `pair` answers up to two code points for a
// lead and trail, or none.
struct Pair {
  char32_t first = kNone;
  char32_t second = kNone;
};

Pair shift_jis_pair(std::uint8_t lead, std::uint8_t b) {
  const std::uint32_t offset = b < 0x7F ? 0x40 : 0x41;
  const std::uint32_t lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
  if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
    const std::uint32_t pointer = (lead - lead_offset) * 188 + b - offset;
    // The end-user-defined area maps onto the private use area.
    if (pointer >= 8836 && pointer <= 10715) return {static_cast<char32_t>(0xE000 - 8836 + pointer)};
    return {at(kJis0208Index, std::size(kJis0208Index) - 1, pointer)};
  }
  return {};
}

Pair euc_kr_pair(std::uint8_t lead, std::uint8_t b) {
  if (b >= 0x41 && b <= 0xFE)
    return {at(kEucKrIndex, std::size(kEucKrIndex) - 1, (lead - 0x81) * 190 + (b - 0x41))};
  return {};
}

Pair big5_pair(std::uint8_t lead, std::uint8_t b) {
  const std::uint32_t offset = b < 0x7F ? 0x40 : 0x62;
  if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
    const std::uint32_t pointer = (lead - 0x81) * 157 + (b - offset);
    // Four pointers decode to a letter with a combining mark.
    switch (pointer) {
      case 1133: return {0x00CA, 0x0304};
      case 1135: return {0x00CA, 0x030C};
      case 1164: return {0x00EA, 0x0304};
      case 1166: return {0x00EA, 0x030C};
      default: break;
    }
    return {at(kBig5Index, std::size(kBig5Index) - 1, pointer)};
  }
  return {};
}

// Single bytes: the code point, or none when the byte is a lead (`lead` set) or an error.
char32_t single(CjkEncoding enc, std::uint8_t b, bool& lead) {
  lead = false;
  if (enc == CjkEncoding::ShiftJis) {
    if (b <= 0x80) return b;
    if (b >= 0xA1 && b <= 0xDF) return 0xFF61 - 0xA1 + b;
    lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return kNone;
  }
  if (b < 0x80) return b;
  lead = b >= 0x81 && b <= 0xFE;
  return kNone;
}

}  // namespace

bool cjk_decode_append(std::string_view bytes, CjkEncoding enc, std::string& out) {
  static constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  auto pair = enc == CjkEncoding::ShiftJis ? shift_jis_pair
              : enc == CjkEncoding::EucKr  ? euc_kr_pair
                                           : big5_pair;
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  bool lossless = true;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    bool is_lead = false;
    if (const char32_t cp = single(enc, b, is_lead); cp != kNone) {
      utf8_append(cp, out);
      continue;
    }
    if (!is_lead || i == n) {
      out += kFffd;
      lossless = false;
      continue;
    }
    const std::uint8_t t = p[i];
    const Pair got = pair(b, t);
    if (got.first != kNone) {
      ++i;
      utf8_append(got.first, out);
      if (got.second != kNone) utf8_append(got.second, out);
      continue;
    }
    // An error; a trail byte that is not ASCII belongs to the bad pair.
    out += kFffd;
    lossless = false;
    if (t >= 0x80) ++i;
  }
  return lossless;
}

}  // namespace kl
