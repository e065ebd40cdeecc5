/*
 * Turns one record into its fields, and supplies the block scans behind the splitter's templates.
 * A scan turns 64 bytes into a mask whose bit k stands for p[k], so feed() can find record ends by
 * bit arithmetic. SSE2 builds compare 16 bytes at once and others loop, with the same masks as the
 * result. The mask functions take no length and read all 64 bytes, so feed() first copies a
 * shorter tail into a padded buffer.
 */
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

}  // namespace

std::vector<std::string> parse_csv_row(std::string_view record) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c == '"') {
        // Takes a doubled quote as a pair by looking one byte ahead: "a""b",c gives a"b and c.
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
      // A moved-from string has an unspecified value, so it is emptied before reuse.
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // No comma follows the last field, so a, gives two fields, the second empty.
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

namespace csv_detail {

#if defined(__SSE2__)
namespace {
std::uint64_t bits_of(__m128i v, char c) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
}  // namespace
#endif

Masks masks_of(const char* p) {
  Masks m;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m.quote |= bits_of(v, '"') << (16 * k);
    m.lf |= bits_of(v, '\n') << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (c == '"') m.quote |= std::uint64_t{1} << k;
    if (c == '\n') m.lf |= std::uint64_t{1} << k;
  }
#endif
  return m;
}

bool odd_quotes(const char* p, std::size_t n) {
  std::uint64_t folded = 0;
  std::size_t i = 0;
  // XOR cancels bits in pairs, which keeps the parity of the total: 3 quotes in one stretch and 2
  // in the next still fold to odd.
  for (; i + 64 <= n; i += 64) folded ^= masks_of(p + i).quote;
  bool odd = __builtin_parityll(folded);
  for (; i < n; ++i) odd ^= p[i] == '"';
  return odd;
}

std::uint64_t nonblank_of(const char* p) {
  std::uint64_t nonblank = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const std::uint64_t blank =
        bits_of(v, ' ') | bits_of(v, '\t') | bits_of(v, '\n') | bits_of(v, '\f') | bits_of(v, '\r');
    // The complement also sets the bits above the 16 compared bytes; unmasked, they would mark
    // later bytes as not blank.
    nonblank |= (~blank & 0xFFFF) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    if (!blank_byte(static_cast<unsigned char>(p[k]))) nonblank |= std::uint64_t{1} << k;
  }
#endif
  return nonblank;
}

}  // namespace csv_detail

CsvRecordSplitter::CsvRecordSplitter(std::uint64_t base, std::uint64_t max_record)
    : line_start_(base), offset_(base), max_record_(max_record) {}

}  // namespace kl
