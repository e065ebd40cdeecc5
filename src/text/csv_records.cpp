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

// Offset of the first '"' or '\n' at or after i, or n.
std::size_t next_special(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lf)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && p[i] != '"' && p[i] != '\n') ++i;
  return i;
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
  while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.remove_suffix(1);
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

bool CsvRecordSplitter::feed(std::string_view block, const Sink& sink) {
  if (stopped_ || overflow_) return false;
  const char* p = block.data();
  const std::size_t n = block.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t j = next_special(p, i, n);
    if (!nonblank_) {
      for (std::size_t k = i; k < j; ++k) {
        if (!blank_byte(static_cast<unsigned char>(p[k]))) {
          nonblank_ = true;
          break;
        }
      }
    }
    const bool ends = j < n && p[j] == '\n' && !in_quotes_;
    // The record's bytes up to j, and the quote or quoted line feed at j.
    const std::size_t take = j - i + (j < n && !ends ? 1 : 0);
    if (record_len_ + take > max_record_) {
      overflow_ = true;
      offset_ += j;
      return false;
    }
    if (keep_) record_.append(p + i, take);
    record_len_ += take;
    if (j < n && p[j] == '"') {
      in_quotes_ = !in_quotes_;
      nonblank_ = true;
    }
    if (ends && !end_record(sink, offset_ + j + 1)) {
      offset_ += j + 1;
      return false;
    }
    i = j + 1;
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
