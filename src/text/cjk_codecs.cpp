#include "text/cjk_codecs.hpp"

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <unordered_map>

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

std::size_t cjk_decode_chunk(std::string_view bytes, CjkEncoding enc, bool last,
                             std::string& out, std::optional<std::size_t>* first_error) {
  static constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  auto pair = enc == CjkEncoding::ShiftJis ? shift_jis_pair
              : enc == CjkEncoding::EucKr  ? euc_kr_pair
                                           : big5_pair;
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  auto bad = [&](std::size_t at) {
    out += kFffd;
    if (first_error && !*first_error) *first_error = at;
  };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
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
    if (is_lead && i == n && !last) return start;  // the trail byte comes with the next chunk
    if (!is_lead || i == n) {
      bad(start);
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
    bad(start);
    if (t >= 0x80) ++i;
  }
  return n;
}

bool cjk_decode_append(std::string_view bytes, CjkEncoding enc, std::string& out) {
  std::optional<std::size_t> error;
  cjk_decode_chunk(bytes, enc, true, out, &error);
  return !error;
}

namespace {

// Code point -> pointer for the encoders, built once from the decode index. `keep_last` names
// the code points whose last pointer is taken instead of the first.
template <std::size_t N>
std::unordered_map<char32_t, std::uint16_t> reverse_index(const char32_t (&index)[N],
                                                          std::uint32_t from,
                                                          std::uint32_t skip_from,
                                                          std::uint32_t skip_to,
                                                          std::initializer_list<char32_t> keep_last) {
  std::unordered_map<char32_t, std::uint16_t> m;
  m.reserve(N);
  for (std::uint32_t ptr = from; ptr + 1 < N; ++ptr) {
    if (ptr >= skip_from && ptr <= skip_to) continue;
    const char32_t cp = index[ptr];
    if (cp == kNone) continue;
    const bool last = std::find(keep_last.begin(), keep_last.end(), cp) != keep_last.end();
    if (last)
      m[cp] = static_cast<std::uint16_t>(ptr);
    else
      m.emplace(cp, static_cast<std::uint16_t>(ptr));
  }
  return m;
}

const std::unordered_map<char32_t, std::uint16_t>& shift_jis_pointers() {
  // Pointers 8272..8835 repeat characters found elsewhere in the index; the encoder skips them.
  static const auto m = reverse_index(kJis0208Index, 0, 8272, 8835, {});
  return m;
}
const std::unordered_map<char32_t, std::uint16_t>& euc_kr_pointers() {
  static const auto m = reverse_index(kEucKrIndex, 0, 1, 0, {});
  return m;
}
const std::unordered_map<char32_t, std::uint16_t>& big5_pointers() {
  // The HKSCS part below lead 0xA1 is decoded but never written.
  static const auto m = reverse_index(kBig5Index, (0xA1 - 0x81) * 157, 1, 0,
                                      {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345});
  return m;
}

}  // namespace

bool cjk_encode_char(char32_t cp, CjkEncoding enc, std::string& out) {
  auto put = [&](std::uint32_t a, std::uint32_t b) {
    out.push_back(static_cast<char>(a));
    out.push_back(static_cast<char>(b));
  };
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  switch (enc) {
    case CjkEncoding::ShiftJis: {
      if (cp == 0x80) {
        out.push_back(static_cast<char>(0x80));
        return true;
      }
      if (cp == 0xA5) cp = 0x5C;
      if (cp == 0x203E) cp = 0x7E;
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return true;
      }
      if (cp >= 0xFF61 && cp <= 0xFF9F) {
        out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
        return true;
      }
      if (cp == 0x2212) cp = 0xFF0D;
      const auto& m = shift_jis_pointers();
      const auto it = m.find(cp);
      if (it == m.end()) return false;
      const std::uint32_t lead = it->second / 188, trail = it->second % 188;
      put(lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41));
      return true;
    }
    case CjkEncoding::EucKr: {
      const auto& m = euc_kr_pointers();
      const auto it = m.find(cp);
      if (it == m.end()) return false;
      put(it->second / 190 + 0x81, it->second % 190 + 0x41);
      return true;
    }
    case CjkEncoding::Big5: {
      const auto& m = big5_pointers();
      const auto it = m.find(cp);
      if (it == m.end()) return false;
      const std::uint32_t trail = it->second % 157;
      put(it->second / 157 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x62));
      return true;
    }
  }
  return false;
}

}  // namespace kl
