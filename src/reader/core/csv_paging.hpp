// What the reader's CSV commands need of the CSV engine: a capability the CSV engine
// implements beside Engine (found with find_capability).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"

namespace kl {

// The summary of a scanned table.
struct CsvInfo {
  std::string doc_id;
  std::vector<std::string> columns;
  std::uint64_t total_rows = 0;  // records, header included
  std::string encoding;          // the Encoding Standard name records are decoded with
  std::uint64_t size = 0;        // the FileRef's size

  bool operator==(const CsvInfo&) const = default;
};

using CsvRows = std::vector<std::vector<std::string>>;

class CsvPaging {
 public:
  virtual ~CsvPaging() = default;
  // Scans the file unless a scan of it (same size and modification time) is cached, and
  // summarises it. Any thread.
  virtual ReaderResult<CsvInfo> csv_scan_for(const FileRef& file) const = 0;
  // Up to `max_rows` records from record `start_row` on (record 0 is the header), read from the
  // nearest checkpoint. "扫描结果丢失" when the document's scan is no longer cached. Any thread.
  virtual ReaderResult<CsvRows> csv_read_rows(const std::string& doc_id, std::uint64_t start_row,
                                              std::uint32_t max_rows) const = 0;
};

}  // namespace kl
