#include "text/encoding.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/utf8.hpp"
#include "text/cjk_codecs.hpp"
#include "text/gb18030.hpp"
#include "text/line_endings.hpp"
#include "text/utf8_validate.hpp"
#include "text/web_encoding.hpp"

namespace kl {
namespace {

std::string_view strip_mark(std::string_view bytes, TextEncoding enc) {
  const auto bom = sniff_bom(bytes);
  if (bom && bom->encoding == enc) bytes.remove_prefix(bom->length);
  return bytes;
}

bool all_ascii(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// The next scalar value of UTF-8 text at i (advancing i); ill-formed bytes read as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b = p[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  const std::size_t n = utf8_sequence(s, i);
  if (n == 0) {
    ++i;  // one U+FFFD per ill-formed byte is enough here: nothing is written for it
    return 0xFFFD;
  }
  char32_t cp = b & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
  i += n;
  return cp;
}

Unencodable locate(std::string_view text, char32_t ch) {
  std::string utf8;
  utf8_append(ch, utf8);
  Unencodable u;
  u.character = ch;
  const std::size_t at = text.find(utf8);
  u.byte_offset = at == std::string_view::npos ? 0 : at;
  std::uint64_t line = 1, column = 1;
  for (std::size_t i = 0; i < u.byte_offset;) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      ++line;
      column = 1;
      i += (c == '\r' && i + 1 < u.byte_offset && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    next_char(text, i);
    ++column;
  }
  u.line = line;
  u.column = column;
  return u;
}

// Whether most runs of bytes at or above 0x80 are a single byte. Western text has its accented
// letters alone between ASCII ones (café, Größe); GBK writes every Chinese character as two such
// bytes, so its runs are pairs and longer. The detector alone names short Chinese samples
// windows-1252 at times, and those must stay GBK.
bool mostly_lone_high_bytes(std::string_view bytes) {
  std::size_t runs = 0, lone = 0, len = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      ++len;
      continue;
    }
    if (len) {
      ++runs;
      lone += len == 1;
    }
    len = 0;
  }
  return runs > 0 && lone * 2 > runs;
}

// Windows itself leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned in its Western code page (the
// Standard's table passes them on as C1 controls): Western text never holds them, while a lone
// lead byte of GBK often is one of them.
bool has_unassigned_1252_byte(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return true;
  }
  return false;
}

}  // namespace

std::optional<CjkEncoding> cjk_of(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::ShiftJis:
      return CjkEncoding::ShiftJis;
    case TextEncoding::EucKr:
      return CjkEncoding::EucKr;
    case TextEncoding::Big5:
      return CjkEncoding::Big5;
    default:
      return std::nullopt;
  }
}

std::string_view encoding_label(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Utf8Bom:
      return "UTF-8 BOM";
    case TextEncoding::Utf16Le:
      return "UTF-16 LE";
    case TextEncoding::Utf16Be:
      return "UTF-16 BE";
    case TextEncoding::Gbk:
      return "GBK";
    case TextEncoding::Ansi:
      return "ANSI";
    case TextEncoding::ShiftJis:
      return "Shift_JIS";
    case TextEncoding::EucKr:
      return "EUC-KR";
    case TextEncoding::Big5:
      return "Big5";
    case TextEncoding::Windows1252:
      return "Windows-1252";
  }
  return "UTF-8";
}

std::optional<BomMatch> sniff_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return BomMatch{TextEncoding::Utf8Bom, 3};
  if (bytes.starts_with("\xFF\xFE")) return BomMatch{TextEncoding::Utf16Le, 2};
  if (bytes.starts_with("\xFE\xFF")) return BomMatch{TextEncoding::Utf16Be, 2};
  return std::nullopt;
}

EncodingGuess detect_text_encoding(std::string_view sample) {
  if (sample.empty()) return {TextEncoding::Utf8, 1.0f, true};
  if (const auto bom = sniff_bom(sample)) return {bom->encoding, 1.0f, true};
  // The detector library does not know UTF-16 without a mark; its zero bytes tell it (the same
  // rule as the reader's text loader). Before the ASCII rule: English in UTF-16 is all bytes
  // below 0x80 too.
  if (auto utf16 = utf16_text_without_mark(sample))
    return {*utf16 == "UTF-16BE" ? TextEncoding::Utf16Be : TextEncoding::Utf16Le, 0.6f, false};
  if (all_ascii(sample)) return {TextEncoding::Utf8, 1.0f, true};
  const std::string guess = guess_web_encoding(sample);
  if (guess == "gb18030" || guess == "GBK") return {TextEncoding::Gbk, 0.6f, false};
  if (guess == "UTF-16LE") return {TextEncoding::Utf16Le, 0.6f, false};
  if (guess == "UTF-16BE") return {TextEncoding::Utf16Be, 0.6f, false};
  if (utf8_valid(sample)) return {TextEncoding::Utf8, 0.6f, false};
  // Western single-byte text (the Standard decodes ISO-8859-1 as windows-1252 too). The
  // detector names Nordic text ISO-8859-15 at times, which differs from windows-1252 in eight
  // rarely used bytes. Text holds no zero bytes: a sample with them stays binary as before.
  if ((guess == "windows-1252" || guess == "ISO-8859-15") && mostly_lone_high_bytes(sample) &&
      !has_unassigned_1252_byte(sample) && std::memchr(sample.data(), 0, sample.size()) == nullptr)
    return {TextEncoding::Windows1252, 0.6f, false};
  // Japanese, Korean and Traditional Chinese texts keep their own encoding when it decodes the
  // whole sample cleanly; anything else legacy is read as GBK.
  const std::optional<TextEncoding> cjk = guess == "Shift_JIS" ? TextEncoding::ShiftJis
                                          : guess == "EUC-KR"  ? TextEncoding::EucKr
                                          : guess == "Big5"    ? TextEncoding::Big5
                                                               : std::optional<TextEncoding>{};
  if (cjk) {
    // A sample cut from a longer file may end inside a character: that last lead byte is allowed.
    std::string scratch;
    std::optional<std::size_t> bad;
    cjk_decode_chunk(sample, *cjk_of(*cjk), false, scratch, &bad);
    if (!bad) return {*cjk, 0.6f, false};
  }
  return {TextEncoding::Gbk, 0.75f, false};
}

DecodedText decode_text(std::string bytes, TextEncoding enc) {
  DecodedText r;
  switch (enc) {
    case TextEncoding::Utf8:
      if (utf8_valid(bytes)) {
        r.text = std::move(bytes);  // the buffer becomes the text
      } else {
        r.lossless = utf8_decode_append(bytes, r.text);
      }
      break;
    case TextEncoding::Utf8Bom:
      r.lossless = utf8_decode_append(strip_mark(bytes, enc), r.text);
      break;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      r.lossless =
          utf16_decode_append(strip_mark(bytes, enc), enc == TextEncoding::Utf16Be, r.text);
      break;
    case TextEncoding::Gbk:
    case TextEncoding::Ansi:
      r.lossless = gb18030_decode_append(bytes, r.text);
      break;
    case TextEncoding::ShiftJis:
    case TextEncoding::EucKr:
    case TextEncoding::Big5:
      r.lossless = cjk_decode_append(bytes, *cjk_of(enc), r.text);
      break;
    case TextEncoding::Windows1252:
      windows1252_decode_append(bytes, r.text);
      break;
  }
  return r;
}

std::expected<std::string, StrictDecodeError> decode_strict(std::string_view bytes,
                                                            TextEncoding enc) {
  std::string out;
  switch (enc) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: {
      const std::string_view body = enc == TextEncoding::Utf8Bom ? strip_mark(bytes, enc) : bytes;
      const std::size_t bad = utf8_first_invalid(body);
      if (bad < body.size()) {
        return std::unexpected(StrictDecodeError{
            fmt::format("不是合法的 UTF-8 字节序列（第 {} 个字节起）", bad), bad});
      }
      return std::string(body);
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      if (!utf16_decode_append(strip_mark(bytes, enc), enc == TextEncoding::Utf16Be, out)) {
        return std::unexpected(StrictDecodeError{enc == TextEncoding::Utf16Le
                                                     ? "含非法的 UTF-16 LE 字节序列"
                                                     : "含非法的 UTF-16 BE 字节序列",
                                                 0});
      }
      return out;
    case TextEncoding::Gbk:
    case TextEncoding::Ansi: {
      Gb18030Decoder d(true);
      if (!d.feed(bytes, true, out)) {
        return std::unexpected(StrictDecodeError{"含非法的 GBK 字节序列", 0});
      }
      return out;
    }
    case TextEncoding::ShiftJis:
    case TextEncoding::EucKr:
    case TextEncoding::Big5:
      if (!cjk_decode_append(bytes, *cjk_of(enc), out)) {
        return std::unexpected(StrictDecodeError{
            fmt::format("含非法的 {} 字节序列", encoding_label(enc)), 0});
      }
      return out;
    case TextEncoding::Windows1252:
      windows1252_decode_append(bytes, out);
      return out;
  }
  return out;
}

namespace {

// A legacy encoding: ASCII is the same bytes there, so a run of it goes over in one
// append; every other character goes through `encode_char`. Answers the first character it
// cannot write (`out` then holds the bytes of the characters before it).
template <typename EncodeChar>
std::optional<char32_t> encode_legacy(std::string_view text, std::string& out, EncodeChar encode_char) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run != i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const char32_t cp = next_char(text, i);
    if (!encode_char(cp, out)) return cp;
  }
  return std::nullopt;
}

void put_utf16_text(std::string_view text, bool be, std::string& out) {
  // At most two bytes per byte of UTF-8 (an ASCII byte), written straight into that room (not
  // cleared first).
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + text.size() * 2, [&](char* data, std::size_t) {
    char* o = data + at;
    auto unit = [&](char32_t u) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      *o++ = be ? hi : lo;
      *o++ = be ? lo : hi;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
      if (p[i] < 0x80) {
        // A run of ASCII: each byte becomes a unit with a zero half.
        do {
          *o++ = be ? '\0' : static_cast<char>(p[i]);
          *o++ = be ? static_cast<char>(p[i]) : '\0';
        } while (++i < text.size() && p[i] < 0x80);
        continue;
      }
      const char32_t cp = next_char(text, i);
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
    }
    return static_cast<std::size_t>(o - data);
  });
}

std::string_view mark_of(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf8Bom: return "\xEF\xBB\xBF";
    case TextEncoding::Utf16Le: return "\xFF\xFE";
    case TextEncoding::Utf16Be: return "\xFE\xFF";
    default: return {};
  }
}

// The bytes of `text` (whole characters) appended to `out`, without a mark; the first
// character the encoding cannot hold, when there is one.
std::optional<char32_t> encode_append(std::string_view text, TextEncoding enc, std::string& out) {
  switch (enc) {
    case TextEncoding::Utf8Bom:
    case TextEncoding::Utf8:
      utf8_decode_append(text, out);
      return std::nullopt;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      put_utf16_text(text, enc == TextEncoding::Utf16Be, out);
      return std::nullopt;
    case TextEncoding::Gbk:
    case TextEncoding::Ansi:
      return gbk_encode_append(text, out);
    case TextEncoding::ShiftJis:
    case TextEncoding::EucKr:
    case TextEncoding::Big5: {
      const CjkEncoding cjk = *cjk_of(enc);
      return encode_legacy(text, out, [cjk](char32_t cp, std::string& o) { return cjk_encode_char(cp, cjk, o); });
    }
    case TextEncoding::Windows1252:
      return encode_legacy(text, out, windows1252_encode_char);
  }
  return std::nullopt;
}

bool is_continuation(std::string_view text, std::size_t i) {
  return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

}  // namespace

std::expected<std::string, Unencodable> encode_text(std::string_view text, TextEncoding enc) {
  std::string out(mark_of(enc));
  out.reserve(out.size() + (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be ? text.size() * 2 : text.size()));
  if (const auto bad = encode_append(text, enc, out)) return std::unexpected(locate(text, *bad));
  return out;
}

std::expected<bool, Unencodable> encode_text_in_pieces(std::string_view text, TextEncoding enc,
                                                       std::optional<LineEnding> eol, std::size_t piece_bytes,
                                                       const std::function<bool(std::string_view)>& write) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  const std::string_view brk = eol ? line_break_of(*eol) : std::string_view();
  std::string out(mark_of(enc));
  std::string broken;  // the piece with its breaks rewritten
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = std::min(text.size(), i + piece_bytes);
    if (end < text.size()) {
      // Back to the start of the character the cut falls in (at most three bytes back); a piece
      // shorter than one character reaches forward to its end instead.
      std::size_t back = end;
      while (back > i && end - back < 3 && is_continuation(text, back)) --back;
      if (back > i && !is_continuation(text, back)) {
        end = back;
      } else {
        while (end < text.size() && end - i < piece_bytes + 3 && is_continuation(text, end)) ++end;
      }
      // A CR LF stays one break.
      if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
    }
    std::string_view piece = text.substr(i, end - i);
    if (eol) {
      broken.clear();
      append_with_breaks(piece, brk, broken);
      piece = broken;
    }
    if (const auto bad = encode_append(piece, enc, out)) return std::unexpected(locate(text, *bad));
    if (!write(out)) return false;
    out.clear();
    i = end;
  }
  if (!out.empty() && !write(out)) return false;
  return true;
}

bool looks_binary(std::string_view bytes, TextEncoding enc) {
  if (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be) return false;
  return std::memchr(bytes.data(), 0, std::min<std::size_t>(bytes.size(), 8192)) != nullptr;
}

}  // namespace kl
