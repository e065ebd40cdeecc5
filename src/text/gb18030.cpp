/*
 * Decodes GB18030 bytes to UTF-8 and encodes code points back to GB18030 or its GBK subset.
 * Two-byte characters go through kGb18030Index, four-byte ones through kGb18030Ranges; both are
 * addressed by a pointer, a linear number computed from the bytes. Gb18030Decoder keeps unfinished
 * bytes and stream offsets between calls of feed, so a character may be split across chunks and
 * the final call must pass `last` to settle what is pending. feed provides the room and run writes
 * into it unchecked. Both encoders share the table of reverse_index, which is built on first use.
 */
#include "text/gb18030.hpp"

#include "base/utf8.hpp"
#include "text/utf8_validate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kl {
namespace {

// Start of a run: later pointers map to consecutive code points until the next entry. Entries must
// ascend in both fields, because decoding searches by pointer and encoding by code point.
struct Gb18030Range {
  std::uint32_t pointer;
  char32_t code_point;
};

#include "text/gb18030_index.inc"

// 126 lead bytes (0x81 to 0xFE) times 190 trail bytes. The array holds one element more, past the
// highest pointer 23,939.
constexpr std::uint32_t kIndexSize = 23940;
static_assert(sizeof(kGb18030Index) / sizeof(char16_t) == kIndexSize + 1);

char* put_replacement(char* w) {
  std::memcpy(w, "\xEF\xBF\xBD", 3);
  return w + 3;
}

// Writes up to four bytes without checking room or validity and returns the new end. U+20AC
// becomes E2 82 AC.
char* put_utf8(char32_t cp, char* w) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

// The two-byte index pointer of a lead and trail byte, or -1 when the trail is out of range.
int two_byte_pointer(std::uint8_t lead, std::uint8_t trail) {
  if (!in(trail, 0x40, 0x7E) && !in(trail, 0x80, 0xFE)) return -1;
  // 0x7F is not a trail byte, so those above it close the gap: 0x7E gives 62 and 0x80 gives 63.
  const int offset = trail < 0x7F ? 0x40 : 0x41;
  return (lead - 0x81) * 190 + (trail - offset);
}

// Code point -> first pointer + 1 (0: none), built once from the index.
const std::uint16_t* reverse_index() {
  static const std::unique_ptr<std::uint16_t[]> table = [] {
    auto t = std::make_unique<std::uint16_t[]>(0x10000);
    // Running downwards lets the lowest pointer win when a code point occurs more than once.
    // Storing pointer + 1 keeps pointer 0 apart from the zeroed "none" entries.
    for (std::uint32_t p = kIndexSize; p-- > 0;)
      t[kGb18030Index[p]] = static_cast<std::uint16_t>(p + 1);
    return t;
  }();
  return table.get();
}

}  // namespace

std::optional<char32_t> gb18030_index_code_point(std::uint32_t pointer) {
  if (pointer >= kIndexSize) return std::nullopt;
  return kGb18030Index[pointer];
}

std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer) {
  // Pointers 39,420 to 188,999 are unassigned, and 1,237,575 is the last one: 0x10000 + 1,237,575
  // - 189,000 is U+10FFFF.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  // A single exception to the linear runs, so it must be answered before the search;
  // gb18030_encode_char has the matching case.
  if (pointer == 7457) return 0xE7C7;
  const auto* it =
      std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), pointer,
                       [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  --it;  // the first range starts at pointer 0
  return it->code_point + (pointer - it->pointer);
}

// Every input byte gives at most three bytes of text; a pending sequence at most six more.
bool Gb18030Decoder::feed(std::string_view chunk, bool last, std::string& out) {
  // A strict decoder that has met an error stays stopped; further chunks add nothing.
  if (stopped_) return false;
  const std::size_t old = out.size();
  bool ok = true;
  out.resize_and_overwrite(old + 3 * chunk.size() + 16, [&](char* buf, std::size_t) {
    char* w = buf + old;
    ok = run(chunk, last, w);
    // The returned length trims the generous reservation down to what run wrote, keeping the
    // earlier text in front.
    return static_cast<std::size_t>(w - buf);
  });
  return ok;
}

// Works through the chunk as a state machine. Zero in first_, second_ or third_ means not seen,
// and the latest one is tested first because the earlier ones stay set beside it. Output goes to
// `w` without bounds checks, so any change that lets a byte yield more text must also raise the
// reservation in feed.
bool Gb18030Decoder::run(std::string_view chunk, bool last, char*& w) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(chunk.data());
  const std::size_t n = chunk.size();
  std::size_t i = 0;
  // Records an error at the pending sequence; false when a strict decoder must stop.
  auto fail = [&](std::uint64_t at) {
    // Later errors do not move the offset; it stays at the first one.
    if (!error_offset_) error_offset_ = at;
    if (strict_) {
      stopped_ = true;
      offset_ += i;
      return false;
    }
    w = put_replacement(w);
    return true;
  };
  // Offsets count from the start of the stream, so a sequence begun in an earlier chunk is still
  // reported at its true place.
  const std::uint64_t base = offset_;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (third_) {
      if (!in(b, 0x30, 0x39)) {
        // Error; the second and third bytes are read again, then this byte.
        const std::uint8_t second = second_, third = third_;
        first_ = second_ = third_ = 0;
        if (!fail(seq_start_)) return false;
        *w++ = static_cast<char>(second);
        // For 81 30 81 41 the result is U+FFFD and "0"; then the second 81 becomes a new lead two
        // bytes further on and 41 its trail.
        first_ = third;
        seq_start_ += 2;
        continue;
      }
      // The bytes are digits of a mixed-radix number with 126, 10, 126 and 10 values. 90 30 81 30
      // gives 15 * 12,600 = 189,000, which is U+10000.
      const std::uint32_t pointer =
          (first_ - 0x81) * 12600u + (second_ - 0x30) * 1260u + (third_ - 0x81) * 10u + (b - 0x30);
      first_ = second_ = third_ = 0;
      const auto cp = gb18030_ranges_code_point(pointer);
      ++i;
      if (!cp) {
        // Steps back so that a strict stop does not count the final byte as consumed; a lossy
        // decoder steps over it again, having replaced all four bytes by one U+FFFD.
        --i;
        if (!fail(seq_start_)) return false;
        ++i;
      } else {
        w = put_utf8(*cp, w);
      }
      continue;
    }
    if (second_) {
      if (in(b, 0x81, 0xFE)) {
        third_ = b;
        ++i;
        continue;
      }
      const std::uint8_t second = second_;
      first_ = second_ = 0;
      // The digit was plain text after all: 81 30 41 becomes U+FFFD, "0" and "A".
      if (!fail(seq_start_)) return false;
      *w++ = static_cast<char>(second);
      continue;  // this byte is read again
    }
    if (first_) {
      if (in(b, 0x30, 0x39)) {
        second_ = b;
        ++i;
        continue;
      }
      const std::uint8_t lead = first_;
      first_ = 0;
      const int pointer = two_byte_pointer(lead, b);
      if (pointer >= 0) {
        w = put_utf8(kGb18030Index[pointer], w);
        ++i;
        continue;
      }
      if (!fail(seq_start_)) return false;
      // 0x80 to 0xFE are valid trails, so only 0xFF is swallowed here along with its lead.
      // Rereading ASCII saves a line break that follows a stray lead.
      if (b >= 0x80) ++i;  // an ASCII byte is read again
      continue;
    }
    // No pending sequence: ASCII and whole two-byte characters in a tight loop.
    const std::size_t before = i;
    {
      const std::uint8_t* q = p + i;
      const std::uint8_t* const end = p + n - 1;  // room for a trail byte
      char* o = w;
      while (q < end) {
        const std::uint8_t lead = q[0];
        if (lead < 0x80) {
          *o++ = static_cast<char>(lead);
          ++q;
          continue;
        }
        const std::uint8_t trail = q[1];
        // Leaves whatever is not a plain pair to the code below; trail < 0x40 also catches the
        // digit that opens a four-byte sequence.
        if (lead == 0x80 || lead == 0xFF || trail < 0x40 || trail == 0x7F || trail == 0xFF) break;
        const char32_t cp =
            kGb18030Index[(lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41)];
        if (cp >= 0x800) {
          o[0] = static_cast<char>(0xE0 | (cp >> 12));
          o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          o[2] = static_cast<char>(0x80 | (cp & 0x3F));
          o += 3;
        } else {
          o = put_utf8(cp, o);
        }
        q += 2;
      }
      w = o;
      i = static_cast<std::size_t>(q - p);
      if (i >= n) break;
    }
    if (i != before) continue;  // the loop above moved on: take the new byte from the top
    if (b < 0x80) {
      std::size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      std::memcpy(w, chunk.data() + i, j - i);
      w += j - i;
      i = j;
      continue;
    }
    // A lone 0x80 is the euro sign, the same byte the GBK encoders write for it.
    if (b == 0x80) {
      w = put_utf8(0x20AC, w);
      ++i;
      continue;
    }
    if (b == 0xFF) {
      seq_start_ = base + i;
      if (!fail(seq_start_)) return false;
      ++i;
      continue;
    }
    if (i + 1 < n) {
      const int pointer = two_byte_pointer(b, p[i + 1]);
      if (pointer >= 0) {
        w = put_utf8(kGb18030Index[pointer], w);
        i += 2;
        continue;
      }
    }
    // The lead is the chunk's last byte or has no two-byte trail behind it; the first_ branch
    // decides with the next byte, perhaps in the next chunk.
    first_ = b;
    seq_start_ = base + i;
    ++i;
  }
  offset_ = base + n;
  // Input that ends inside a sequence counts as one error: a final 81 30 81 gives a single U+FFFD.
  // Without `last` the bytes simply stay pending.
  if (last && (first_ || second_ || third_)) {
    first_ = second_ = third_ = 0;
    if (!error_offset_) error_offset_ = seq_start_;
    if (strict_) {
      stopped_ = true;
      return false;
    }
    w = put_replacement(w);
  }
  return true;
}

bool gb18030_decode_append(std::string_view bytes, std::string& out) {
  // In slices, so that the room feed reserves stays small next to the text.
  constexpr std::size_t kSlice = 1 << 20;
  Gb18030Decoder d;
  // Two bytes of a common Chinese character become three of UTF-8, hence the extra half.
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  // The body runs once even for empty input, so the decoder gets its final call. A character cut
  // by a slice border is carried over in `d`.
  do {
    const std::string_view slice = bytes.substr(0, kSlice);
    bytes.remove_prefix(slice.size());
    d.feed(slice, bytes.empty(), out);
  } while (!bytes.empty());
  return !d.had_error();
}

bool gb18030_encode_char(char32_t cp, bool gbk, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // Refused in both modes, ahead of the table lookup.
  if (cp == 0xE5E5) return false;
  if (gbk && cp == 0x20AC) {
    out.push_back('\x80');
    return true;
  }
  if (cp < 0x10000) {
    if (const std::uint16_t entry = reverse_index()[cp]) {
      const std::uint32_t pointer = entry - 1u;
      const std::uint32_t trail = pointer % 190;
      out.push_back(static_cast<char>(pointer / 190 + 0x81));
      // Reverses two_byte_pointer, skipping 0x7F from remainder 63 on: pointer 253 is 1 * 190 + 63
      // and becomes 82 80.
      out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return true;
    }
  }
  // GBK ends with the two-byte table; the four-byte forms below belong to GB18030 alone.
  if (gbk) return false;
  std::uint32_t pointer;
  if (cp == 0xE7C7) {
    pointer = 7457;
  } else if (cp >= 0x10000) {
    pointer = 189000 + (cp - 0x10000);
  } else {
    const auto* it =
        std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), cp,
                         [](char32_t c, const Gb18030Range& r) { return c < r.code_point; });
    // Stepping back is valid because ASCII has already returned and the first range starts at
    // U+0080.
    --it;
    pointer = it->pointer + (cp - it->code_point);
  }
  // Splits the pointer into the four digits that the decoder combines: 189,000 gives 15, 0, 0, 0
  // and so 90 30 81 30.
  const std::uint32_t b1 = pointer / 12600, r1 = pointer % 12600;
  const std::uint32_t b2 = r1 / 1260, r2 = r1 % 1260;
  out.push_back(static_cast<char>(b1 + 0x81));
  out.push_back(static_cast<char>(b2 + 0x30));
  out.push_back(static_cast<char>(r2 / 10 + 0x81));
  out.push_back(static_cast<char>(r2 % 10 + 0x30));
  return true;
}

namespace {

// The loop of gbk_encode_append: writes at `o` (advanced), answers the first character GBK
// cannot hold.
std::optional<char32_t> encode_gbk_into(const unsigned char* p, std::size_t n, std::string_view text,
                                        const std::uint16_t* reverse, char*& o) {
  for (std::size_t i = 0; i < n;) {
    // ASCII is the same bytes: eight at a time while they last.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask tests the top bit of all eight bytes at once, whatever the byte order of the
      // machine.
      if (w & 0x8080808080808080ull) break;
      std::memcpy(o, &w, 8);
      o += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    // Three bytes (most Chinese) read here; anything else by the general reader.
    bool three = false;
    if ((b & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      // Rules out overlong forms and surrogates: E0 80 80 would give 0. Those fall through to
      // utf8_sequence.
      three = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (three) {
      i += 3;
    } else if (const std::size_t len = utf8_sequence(text, i); len == 0) {
      // An ill-formed byte is skipped alone, and U+FFFD then takes the same lookup as any other
      // character.
      cp = 0xFFFD;
      ++i;
    } else {
      // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x07 for four.
      cp = b & (0x3F >> (len - 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      i += len;
    }
    if (cp == 0x20AC) {
      *o++ = '\x80';
      continue;
    }
    // The range test guards the table, which has 0x10000 entries.
    const std::uint16_t entry = cp < 0x10000 && cp != 0xE5E5 ? reverse[cp] : 0;
    if (!entry) return cp;
    const std::uint32_t pointer = entry - 1u;
    const std::uint32_t trail = pointer % 190;
    *o++ = static_cast<char>(pointer / 190 + 0x81);
    *o++ = static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
  }
  return std::nullopt;
}

}  // namespace

std::optional<char32_t> gbk_encode_append(std::string_view text, std::string& out) {
  const std::uint16_t* reverse = reverse_index();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t at = out.size();
  std::optional<char32_t> bad;
  // Two bytes at most for each byte of UTF-8 (a lone ill-formed byte read as U+FFFD), written
  // straight into that room (not cleared first).
  out.resize_and_overwrite(at + 2 * n, [&](char* data, std::size_t) {
    char* const start = data + at;
    char* o = start;
    bad = encode_gbk_into(p, n, text, reverse, o);
    // Also holds on failure: `out` then keeps what was encoded before the character that is
    // returned.
    return at + static_cast<std::size_t>(o - start);
  });
  return bad;
}

}  // namespace kl
