// The strict record scanner of the CSV streams, over decoded UTF-8 text: quote-aware, with CR,
// LF, CR LF and a lone CR ending records, and hard limits on fields and records. Written by
// hand because its errors, limits and record ends are pinned character by character; no CSV
// library reports these exact failures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace kl {

enum class ScanState : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteInQuoted };

// Receives every completed record; an error stops the scan. The fields are views that stay
// valid only during the call: into the fed text where the record lies whole in it, else into
// the scanner's own copies.
class CsvRecordSink {
 public:
  virtual ~CsvRecordSink() = default;
  virtual AppResult<void> on_record(std::span<const std::string_view> fields) = 0;
};

class CsvRecordScanner {
 public:
  // `delimiter` is one character that is neither a quote nor a line break.
  explicit CsvRecordScanner(char32_t delimiter);

  // Scans decoded text made of whole characters (valid UTF-8).
  AppResult<void> feed(std::string_view text, CsvRecordSink& sink);
  // End of input: an open quoted field fails; a record with content is completed.
  AppResult<void> finish(CsvRecordSink& sink);

 private:
  AppResult<void> end_field();
  AppResult<void> store(CsvRecordSink& sink);
  AppResult<void> run_limits(std::size_t run) const;
  std::size_t whole_record(const char* p, std::size_t n, std::size_t from);

  std::vector<std::string> fields_;
  std::vector<std::string_view> views_;
  std::size_t nfields_ = 0;
  std::string field_;
  std::uint64_t record_bytes_ = 0;
  std::string delim_;
  bool pending_cr_ = false;
  bool has_content_ = false;
  ScanState state_ = ScanState::FieldStart;
  bool stop_[256] = {};
};

// Optional sign, digits with an optional point (at least one digit in all), optional exponent;
// ASCII digits only, Unicode white space around it ignored.
bool is_numeric_text(std::string_view text);
// The same test on text that has no white space at either end.
bool is_numeric_trimmed(std::string_view text);

// Adds `bytes` to the session's temporary-bytes counter, refusing a sum above 2 GiB.
AppResult<void> charge_temp_budget(std::uint64_t& counter, std::uint64_t bytes);

// The rows payload of a record: a compact JSON array of its fields.
void append_csv_payload(std::string& out, std::span<const std::string> fields);
// The same for fields known to be valid UTF-8 (the scanner's), sized once and copied in runs.
void append_csv_payload(std::string& out, std::span<const std::string_view> fields);
// Reads such a payload back (any valid JSON array of strings, white space allowed around
// tokens); the error is a description of what is wrong.
std::expected<void, std::string> parse_csv_payload(std::string_view json,
                                                   std::vector<std::string>& fields);

}  // namespace kl
