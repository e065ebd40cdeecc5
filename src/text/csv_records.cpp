#include "text/csv_records.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kl {
namespace {

bool blank_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Masks of one 64-byte stretch: quotes, line feeds and bytes that are not blank.
struct Masks {
  std::uint64_t quote = 0, lf = 0, nonblank = 0;
};

Masks masks_of(const char* p) {
  Masks m;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = [&](char c) {
      return static_cast<std::uint64_t>(
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))));
    };
    const std::uint64_t lf = bits('\n');
    const std::uint64_t blank = bits(' ') | bits('\t') | lf | bits('\f') | bits('\r');
    m.quote |= bits('"') << (16 * k);
    m.lf |= lf << (16 * k);
    m.nonblank |= (~blank & 0xFFFF) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') m.quote |= bit;
    if (c == '\n') m.lf |= bit;
    if (!blank_byte(c)) m.nonblank |= bit;
  }
#endif
  return m;
}

// Bit k set when an odd number of quotes lie at or before bit k.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Bits [from, to) of a 64-bit mask.
std::uint64_t bit_range(unsigned from, unsigned to) {
  const std::uint64_t upto = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  const std::uint64_t below = from >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << from) - 1;
  return upto & ~below;
}

}  // namespace

std::vector<std::string> parse_csv_row(std::string_view record) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < record.size() && record[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

bool csv_record_is_blank(std::string_view record) {
  for (unsigned char c : record) {
    if (!blank_byte(c)) return false;
  }
  return true;
}

std::string_view csv_trim_record_end(std::string_view record) {
  while (!record.empty() && (record.back() == '\r' || record.back() == '\n'))
    record.remove_suffix(1);
  return record;
}

CsvRecordSplitter::CsvRecordSplitter(std::uint64_t base, std::uint64_t max_record)
    : line_start_(base), offset_(base), max_record_(max_record) {}

bool CsvRecordSplitter::end_record(const Sink& sink, std::uint64_t next_start) {
  CsvRecordView view;
  view.bytes = keep_ ? csv_trim_record_end(record_) : std::string_view{};
  view.blank = !nonblank_;
  view.line_start = line_start_;
  const bool go_on = sink(view);
  record_.clear();
  record_len_ = 0;
  nonblank_ = false;
  in_quotes_ = false;
  line_start_ = next_start;
  if (!go_on) stopped_ = true;
  return go_on;
}

// Works on 64 bytes at a time: the quote state of every byte comes from a prefix XOR of the
// quote bits, so a record end is a line feed whose quote state is even.
bool CsvRecordSplitter::feed(std::string_view block, const Sink& sink) {
  if (stopped_ || overflow_) return false;
  const char* p = block.data();
  const std::size_t n = block.size();
  char tail[64];
  for (std::size_t at = 0; at < n; at += 64) {
    const std::size_t len = std::min<std::size_t>(64, n - at);
    const char* chunk = p + at;
    if (len < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, chunk, len);
      chunk = tail;
    }
    Masks m = masks_of(chunk);
    const std::uint64_t valid = len == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    m.quote &= valid;
    m.lf &= valid;
    m.nonblank &= valid;
    const std::uint64_t inside = prefix_xor(m.quote) ^ (in_quotes_ ? ~std::uint64_t{0} : 0);
    // A record ends at a line feed outside quotes; the quote state there is even, so it needs
    // no reset and carries on from stretch to stretch.
    std::uint64_t ends = m.lf & ~inside;
    unsigned start = 0;
    while (ends) {
      const unsigned e = static_cast<unsigned>(__builtin_ctzll(ends));
      ends &= ends - 1;
      record_len_ += e - start;
      if (record_len_ > max_record_) {
        overflow_ = true;
        offset_ += at + e;
        return false;
      }
      if (m.nonblank & bit_range(start, e)) nonblank_ = true;
      if (keep_) record_.append(chunk + start, e - start);
      if (!end_record(sink, offset_ + at + e + 1)) {
        offset_ += at + e + 1;
        return false;
      }
      start = e + 1;
    }
    record_len_ += len - start;
    if (record_len_ > max_record_) {
      overflow_ = true;
      offset_ += at + len;
      return false;
    }
    if (m.nonblank & bit_range(start, static_cast<unsigned>(len))) nonblank_ = true;
    if (keep_ && len > start) record_.append(chunk + start, len - start);
    in_quotes_ = (inside >> 63) & 1;  // padding holds no quotes
  }
  offset_ += n;
  return true;
}

bool CsvRecordSplitter::finish(const Sink& sink) {
  if (stopped_ || overflow_) return false;
  if (record_len_ == 0) return true;
  return end_record(sink, offset_);
}

}  // namespace kl
