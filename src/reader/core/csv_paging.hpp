// What the reader's CSV commands need of the CSV engine: a capability the CSV engine
// implements beside Engine (found with find_capability).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// One page of records.
struct CsvRowPage {
  std::uint64_t start_row = 0;  // as asked; clamped to the record count for tables in memory
  CsvRows rows;
  bool has_more = false;      // records follow the page (by the scan's record count)
  std::uint64_t skipped = 0;  // records read and passed over before the first row
};

// "CSV 未扫描：{docId}（请先 csv_open）".
inline ReaderError csv_not_scanned(std::string_view doc_id) {
  return reader_error_generic("CSV 未扫描：" + std::string(doc_id) + "（请先 csv_open）");
}

class CsvPaging {
 public:
  virtual ~CsvPaging() = default;
  // Scans the file unless a scan of it (same size and modification time) is cached, and
  // summarises it. Any thread.
  virtual ReaderResult<CsvInfo> csv_scan_for(const FileRef& file) const = 0;
  // Up to `max_rows` records from record `start_row` on (record 0 is the header), read from the
  // nearest checkpoint, so at most 999 records are passed over. csv_not_scanned when the
  // document's scan is not (or no longer) cached. Any thread.
  virtual ReaderResult<CsvRowPage> csv_read_rows(const std::string& doc_id, std::uint64_t start_row,
                                              std::uint32_t max_rows) const = 0;
};

}  // namespace kl
