#include "text/gb18030.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace kl {
namespace {

struct Gb18030Range {
  std::uint32_t pointer;
  char32_t code_point;
};

#include "text/gb18030_index.inc"

constexpr std::uint32_t kIndexSize = 23940;
static_assert(sizeof(kGb18030Index) / sizeof(char16_t) == kIndexSize + 1);

void put_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

// The two-byte index pointer of a lead and trail byte, or -1 when the trail is out of range.
int two_byte_pointer(std::uint8_t lead, std::uint8_t trail) {
  if (!in(trail, 0x40, 0x7E) && !in(trail, 0x80, 0xFE)) return -1;
  const int offset = trail < 0x7F ? 0x40 : 0x41;
  return (lead - 0x81) * 190 + (trail - offset);
}

// Code point -> first pointer + 1 (0: none), built once from the index.
const std::uint16_t* reverse_index() {
  static const std::unique_ptr<std::uint16_t[]> table = [] {
    auto t = std::make_unique<std::uint16_t[]>(0x10000);
    for (std::uint32_t p = kIndexSize; p-- > 0;) t[kGb18030Index[p]] = static_cast<std::uint16_t>(p + 1);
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
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  if (pointer == 7457) return 0xE7C7;
  const auto* it = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), pointer,
                                    [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  --it;  // the first range starts at pointer 0
  return it->code_point + (pointer - it->pointer);
}

bool Gb18030Decoder::feed(std::string_view chunk, bool last, std::string& out) {
  if (stopped_) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(chunk.data());
  const std::size_t n = chunk.size();
  std::size_t i = 0;
  // Records an error at the pending sequence; false when a strict decoder must stop.
  auto fail = [&](std::uint64_t at) {
    if (!error_offset_) error_offset_ = at;
    if (strict_) {
      stopped_ = true;
      offset_ += i;
      return false;
    }
    out += kReplacement;
    return true;
  };
  const std::uint64_t base = offset_;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (third_) {
      if (!in(b, 0x30, 0x39)) {
        // Error; the second and third bytes are read again, then this byte.
        const std::uint8_t second = second_, third = third_;
        first_ = second_ = third_ = 0;
        if (!fail(seq_start_)) return false;
        out.push_back(static_cast<char>(second));
        first_ = third;
        seq_start_ += 2;
        continue;
      }
      const std::uint32_t pointer = (first_ - 0x81) * 12600u + (second_ - 0x30) * 1260u +
                                    (third_ - 0x81) * 10u + (b - 0x30);
      first_ = second_ = third_ = 0;
      const auto cp = gb18030_ranges_code_point(pointer);
      ++i;
      if (!cp) {
        --i;
        if (!fail(seq_start_)) return false;
        ++i;
      } else {
        put_utf8(*cp, out);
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
      if (!fail(seq_start_)) return false;
      out.push_back(static_cast<char>(second));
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
        put_utf8(kGb18030Index[pointer], out);
        ++i;
        continue;
      }
      if (!fail(seq_start_)) return false;
      if (b >= 0x80) ++i;  // an ASCII byte is read again
      continue;
    }
    // No pending sequence: the fast paths for ASCII runs and whole two-byte characters.
    if (b < 0x80) {
      std::size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      out.append(chunk.data() + i, j - i);
      i = j;
      continue;
    }
    if (b == 0x80) {
      out += "\xE2\x82\xAC";  // U+20AC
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
        put_utf8(kGb18030Index[pointer], out);
        i += 2;
        continue;
      }
    }
    first_ = b;
    seq_start_ = base + i;
    ++i;
  }
  offset_ = base + n;
  if (last && (first_ || second_ || third_)) {
    first_ = second_ = third_ = 0;
    if (!error_offset_) error_offset_ = seq_start_;
    if (strict_) {
      stopped_ = true;
      return false;
    }
    out += kReplacement;
  }
  return true;
}

bool gb18030_decode_append(std::string_view bytes, std::string& out) {
  Gb18030Decoder d;
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  d.feed(bytes, true, out);
  return !d.had_error();
}

bool gb18030_encode_char(char32_t cp, bool gbk, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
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
      out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return true;
    }
  }
  if (gbk) return false;
  std::uint32_t pointer;
  if (cp == 0xE7C7) {
    pointer = 7457;
  } else if (cp >= 0x10000) {
    pointer = 189000 + (cp - 0x10000);
  } else {
    const auto* it = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), cp,
                                      [](char32_t c, const Gb18030Range& r) { return c < r.code_point; });
    --it;
    pointer = it->pointer + (cp - it->code_point);
  }
  const std::uint32_t b1 = pointer / 12600, r1 = pointer % 12600;
  const std::uint32_t b2 = r1 / 1260, r2 = r1 % 1260;
  out.push_back(static_cast<char>(b1 + 0x81));
  out.push_back(static_cast<char>(b2 + 0x30));
  out.push_back(static_cast<char>(r2 / 10 + 0x81));
  out.push_back(static_cast<char>(r2 % 10 + 0x30));
  return true;
}

}  // namespace kl
