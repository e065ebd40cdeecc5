// CSV records as the reader and the CSV streams split them: a line feed outside double quotes
// ends a record, every double quote switches the in-quotes state, and the record's fields are
// separated by commas outside quotes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The longest record a reader accepts (64 MiB).
inline constexpr std::uint64_t kCsvMaxRecord = 64ull << 20;

// The fields of one record (UTF-8). A quote opens quoting (dropped); inside, "" is one quote
// and any other quote closes; commas outside quotes separate; fields are not trimmed; an empty
// record gives one empty field.
std::vector<std::string> parse_csv_row(std::string_view record);

// Whether a record's bytes are blank: empty, or only space, tab, LF, FF, CR.
bool csv_record_is_blank(std::string_view record);

// Strips trailing CR and LF bytes.
std::string_view csv_trim_record_end(std::string_view record);

// One record as the splitter delivers it.
struct CsvRecordView {
  std::string_view bytes;        // without its ending LF or trailing CR/LF; empty unless kept
  bool blank = true;             // only space, tab, LF, FF, CR bytes (or none)
  std::uint64_t line_start = 0;  // stream offset of the start of the record's first line
};

// Splits a byte stream into records, block by block, on the undecoded bytes. A record's bytes
// are held only while keep() is on (the scan keeps the header; page readers keep every
// record); otherwise only its blankness is tracked. A record longer than `max_record` bytes
// stops the split with overflow() set, so a stray quote cannot make one record of a file.
class CsvRecordSplitter {
 public:
  // A sink is called as bool(const CsvRecordView&); false stops the split.

  // `base` is the stream offset of the first byte fed (the byte after a mark).
  explicit CsvRecordSplitter(std::uint64_t base, std::uint64_t max_record = kCsvMaxRecord);

  void set_keep(bool keep) { keep_ = keep; }
  // Starts the split inside an open quote (a stream cut at a byte whose quote state is odd).
  void set_in_quotes(bool in_quotes) { in_quotes_ = in_quotes; }
  // Feeds one block; returns false when the sink stopped the split or the bound was crossed.
  template <typename Sink>
  bool feed(std::string_view block, Sink&& sink);
  // Ends the stream: a pending non-empty record is delivered like any other.
  template <typename Sink>
  bool finish(Sink&& sink);

  bool overflow() const { return overflow_; }
  // Stream offset of the start of the record that crossed the bound.
  std::uint64_t overflow_offset() const { return line_start_; }
  // Whether that record was inside an open quote where it crossed the bound (a stray quote),
  // rather than one line longer than the bound.
  bool overflow_in_quotes() const { return overflow_quoted_; }
  // Stream offset just past the last byte fed.
  std::uint64_t offset() const { return offset_; }
  // The record still open after the bytes fed: where it starts and whether it showed
  // anything but blanks so far.
  std::uint64_t open_record_start() const { return line_start_; }
  bool open_record_nonblank() const { return nonblank_; }

 private:
  template <typename Sink>
  bool end_record(Sink& sink, std::uint64_t next_start);
  std::string record_;
  std::uint64_t line_start_;
  std::uint64_t offset_;
  std::uint64_t max_record_;
  std::uint64_t record_len_ = 0;
  bool in_quotes_ = false;
  bool nonblank_ = false;
  bool keep_ = false;
  bool overflow_ = false;
  bool overflow_quoted_ = false;
  bool stopped_ = false;
};

namespace csv_detail {

// Masks of one 64-byte stretch: its quotes and line feeds; and, asked only while a record has
// shown nothing but blanks, its bytes that are not blank.
struct Masks {
  std::uint64_t quote = 0, lf = 0;
};
Masks masks_of(const char* p);
std::uint64_t nonblank_of(const char* p);
// Whether [p, p + n) holds an odd number of double quotes.
bool odd_quotes(const char* p, std::size_t n);

// Bit k set when an odd number of quotes lie at or before bit k.
inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Bits [from, to) of a 64-bit mask.
inline std::uint64_t bit_range(unsigned from, unsigned to) {
  const std::uint64_t upto = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  const std::uint64_t below = from >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << from) - 1;
  return upto & ~below;
}

}  // namespace csv_detail

template <typename Sink>
bool CsvRecordSplitter::end_record(Sink& sink, std::uint64_t next_start) {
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
template <typename Sink>
bool CsvRecordSplitter::feed(std::string_view block, Sink&& sink) {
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
    csv_detail::Masks m = csv_detail::masks_of(chunk);
    const std::uint64_t valid = len == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    m.quote &= valid;
    m.lf &= valid;
    std::uint64_t nonblank = 0;
    bool have_nonblank = false;
    // Whether bits [from, to) hold a byte that is not blank.
    const auto any_nonblank = [&](unsigned from, unsigned to) {
      if (!have_nonblank) {
        nonblank = csv_detail::nonblank_of(chunk) & valid;
        have_nonblank = true;
      }
      return (nonblank & csv_detail::bit_range(from, to)) != 0;
    };
    const std::uint64_t inside =
        csv_detail::prefix_xor(m.quote) ^ (in_quotes_ ? ~std::uint64_t{0} : 0);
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
      if (!nonblank_ && any_nonblank(start, e)) nonblank_ = true;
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
      overflow_quoted_ = len > 0 && ((inside >> (len - 1)) & 1);
      offset_ += at + len;
      return false;
    }
    if (!nonblank_ && any_nonblank(start, static_cast<unsigned>(len))) nonblank_ = true;
    if (keep_ && len > start) record_.append(chunk + start, len - start);
    in_quotes_ = (inside >> 63) & 1;  // padding holds no quotes
  }
  offset_ += n;
  return true;
}

template <typename Sink>
bool CsvRecordSplitter::finish(Sink&& sink) {
  if (stopped_ || overflow_) return false;
  if (record_len_ == 0) return true;
  return end_record(sink, offset_);
}

}  // namespace kl
