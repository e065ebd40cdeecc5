// CSV records as the reader and the CSV streams split them: a line feed outside double quotes
// ends a record, every double quote switches the in-quotes state, and the record's fields are
// separated by commas outside quotes.
#pragma once

#include <cstdint>
#include <functional>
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
  std::string_view bytes;  // without its ending LF or trailing CR/LF; empty unless kept
  bool blank = true;       // only space, tab, LF, FF, CR bytes (or none)
  std::uint64_t line_start = 0;  // stream offset of the start of the record's first line
};

// Splits a byte stream into records, block by block, on the undecoded bytes. A record's bytes
// are held only while keep() is on (the scan keeps the header; page readers keep every
// record); otherwise only its blankness is tracked. A record longer than `max_record` bytes
// stops the split with overflow() set, so a stray quote cannot make one record of a file.
class CsvRecordSplitter {
 public:
  using Sink = std::function<bool(const CsvRecordView&)>;  // false stops the split

  // `base` is the stream offset of the first byte fed (the byte after a mark).
  explicit CsvRecordSplitter(std::uint64_t base, std::uint64_t max_record = kCsvMaxRecord);

  void set_keep(bool keep) { keep_ = keep; }
  // Feeds one block; returns false when the sink stopped the split or the bound was crossed.
  bool feed(std::string_view block, const Sink& sink);
  // Ends the stream: a pending non-empty record is delivered like any other.
  bool finish(const Sink& sink);

  bool overflow() const { return overflow_; }
  // Stream offset of the start of the record that crossed the bound.
  std::uint64_t overflow_offset() const { return line_start_; }
  // Stream offset just past the last byte fed.
  std::uint64_t offset() const { return offset_; }

 private:
  bool end_record(const Sink& sink, std::uint64_t next_start);
  std::string record_;
  std::uint64_t line_start_;
  std::uint64_t offset_;
  std::uint64_t max_record_;
  std::uint64_t record_len_ = 0;
  bool in_quotes_ = false;
  bool nonblank_ = false;
  bool keep_ = false;
  bool overflow_ = false;
  bool stopped_ = false;
};

}  // namespace kl
