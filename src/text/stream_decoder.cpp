/*
 * Turns a byte stream that arrives in pieces into UTF-8 text. One entry point picks a path by
 * encoding: the GB family goes to a decoder with its own state, and windows-1252 needs none. The
 * other paths join the bytes left over from the previous chunk with the new ones, decode what is
 * complete and keep the tail. The count of consumed bytes advances with what was decoded, so
 * adding a position inside the joined buffer gives a stream offset. Chunks must come in stream
 * order, with `last` set on the final one.
 */
#include "text/stream_decoder.hpp"

#include "text/encoding.hpp"
#include "text/utf8_validate.hpp"
#include "text/web_encoding.hpp"

namespace kl {

TextStreamDecoder::TextStreamDecoder(TextEncoding enc, bool strict)
    : enc_(enc), strict_(strict), gb_(strict) {}

bool TextStreamDecoder::feed(std::string_view chunk, bool last, std::string& out) {
  // After a strict failure later chunks are refused and `out` is left alone.
  if (stopped_) return false;
  if (enc_ == TextEncoding::Gbk || enc_ == TextEncoding::Ansi) {
    const bool ok = gb_.feed(chunk, last, out);
    // gb_ tracks its own position, so its offset is copied without adding consumed_.
    if (gb_.error_offset() && !error_offset_) error_offset_ = gb_.error_offset();
    if (!ok) stopped_ = true;
    return ok;
  }
  if (const auto cjk = cjk_of(enc_)) {
    std::string joined = std::move(carry_);
    joined.append(chunk);
    carry_.clear();
    std::optional<std::size_t> bad;
    std::string piece;
    const std::size_t used = cjk_decode_chunk(joined, *cjk, last, piece, &bad);
    // `joined` begins at stream offset consumed_: with 10 bytes consumed, an error at index 3 is
    // reported as 13.
    if (bad && !error_offset_) error_offset_ = consumed_ + *bad;
    if (bad && strict_) {
      stopped_ = true;
      return false;
    }
    out += piece;
    carry_.assign(joined.substr(used));
    consumed_ += used;
    return true;
  }
  if (enc_ == TextEncoding::Windows1252) {
    // One character per byte: nothing to carry and nothing to refuse.
    windows1252_decode_append(chunk, out);
    consumed_ += chunk.size();
    return true;
  }
  if (at_start_) {
    // Hold the first bytes until the stream's own mark can be recognised.
    const std::string_view mark = enc_ == TextEncoding::Utf8Bom   ? "\xEF\xBB\xBF"
                                  : enc_ == TextEncoding::Utf16Le ? "\xFF\xFE"
                                  : enc_ == TextEncoding::Utf16Be ? "\xFE\xFF"
                                                                  : "";
    carry_.append(chunk);
    chunk = {};
    // FF alone could still become FF FE, so it waits; FF 41 cannot, and goes on as text.
    if (carry_.size() < mark.size() && !last && mark.starts_with(carry_)) return true;
    at_start_ = false;
    if (!mark.empty() && carry_.starts_with(mark)) {
      carry_.erase(0, mark.size());
      consumed_ += mark.size();
    }
  }
  // When the start was handled just now, `chunk` is empty and its bytes sit in carry_, which both
  // functions put first.
  return enc_ == TextEncoding::Utf8 || enc_ == TextEncoding::Utf8Bom ? feed_utf8(chunk, last, out)
                                                                     : feed_utf16(chunk, last, out);
}

bool TextStreamDecoder::feed_utf8(std::string_view chunk, bool last, std::string& out) {
  std::string joined;
  std::string_view data = chunk;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(chunk);
    data = joined;
  }
  carry_.clear();
  // For 61 E2 82 the usable length is 1 and E2 82 waits; with `last` all three bytes are judged,
  // and the cut sequence is an error at index 1.
  const std::size_t usable = last ? data.size() : utf8_complete_prefix(data);
  const std::string_view body = data.substr(0, usable);
  const std::size_t bad = utf8_first_invalid(body);
  if (bad < body.size()) {
    if (!error_offset_) error_offset_ = consumed_ + bad;
    if (strict_) {
      out.append(body.substr(0, bad));
      stopped_ = true;
      return false;
    }
    utf8_decode_append(body, out);
  } else {
    out.append(body);
  }
  carry_.assign(data.substr(usable));
  consumed_ += usable;
  return true;
}

bool TextStreamDecoder::feed_utf16(std::string_view chunk, bool last, std::string& out) {
  std::string joined = std::move(carry_);
  joined.append(chunk);
  carry_.clear();
  const bool be = enc_ == TextEncoding::Utf16Be;
  std::size_t usable = joined.size();
  if (!last) {
    // An odd trailing byte is half a unit, so it stays for the next chunk.
    usable &= ~std::size_t{1};
    // Keep a high surrogate at the end for the next chunk.
    if (usable >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(joined.data() + usable - 2);
      const unsigned u = be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
      if (u >= 0xD800 && u < 0xDC00) usable -= 2;
    }
  }
  const std::string_view body = std::string_view(joined).substr(0, usable);
  std::string piece;
  if (!utf16_decode_append(body, be, piece)) {
    if (!error_offset_) {
      // Locate the first unpaired surrogate (or the odd final byte).
      const auto* p = reinterpret_cast<const unsigned char*>(body.data());
      auto unit = [&](std::size_t k) -> unsigned {
        return be ? (p[k] << 8 | p[k + 1]) : (p[k + 1] << 8 | p[k]);
      };
      std::size_t at = 0;
      while (at + 1 < body.size()) {
        const unsigned u = unit(at);
        if (u < 0xD800 || u >= 0xE000) {
          at += 2;
        } else if (u < 0xDC00 && at + 3 < body.size() && unit(at + 2) >= 0xDC00 &&
                   unit(at + 2) < 0xE000) {
          at += 4;
        } else {
          break;
        }
      }
      // The scan stops at the bad unit: for 41 00 00 D8 in little-endian order with `last` set,
      // `at` is 2.
      error_offset_ = consumed_ + at;
    }
    if (strict_) {
      stopped_ = true;
      return false;
    }
  }
  out += piece;
  carry_.assign(joined.substr(usable));
  consumed_ += usable;
  return true;
}

}  // namespace kl
