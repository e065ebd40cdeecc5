// The CSV engine: comma-separated files scanned once per document (encoding, header, record
// count, a checkpoint every 1,000 records) so that pages of rows can be read from any record
// without reading the file from its start. The scans are kept in a bounded cache; a file whose
// size or modification time changed is scanned again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/core/csv_paging.hpp"
#include "reader/core/engine.hpp"
#include "text/csv_records.hpp"

namespace kl {

inline constexpr std::uint64_t kCsvRefuseAbove = 2'147'483'648ULL;
inline constexpr std::uint64_t kCsvUtf16Limit = 67'108'864ULL;
inline constexpr std::size_t kCsvSniffWindow = 65'536;
inline constexpr std::size_t kCsvBlock = 65'536;
inline constexpr std::uint64_t kCsvCheckpointEvery = 1000;
inline constexpr std::size_t kCsvCacheSize = 64;

struct CsvScan {
  std::string path;
  std::string encoding_name;  // "UTF-8", "UTF-16LE", "UTF-16BE" from a mark, else the guess
  std::vector<std::string> columns;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoints;  // (record, byte offset)
  std::optional<std::vector<std::vector<std::string>>> rows;         // UTF-16 files only
  std::string encoding;  // the encoding records are decoded with
  std::uint64_t bom_len = 0;
  std::uint64_t total_rows = 0;
  // The file as scanned: a different size or modification time means a new scan.
  std::uint64_t file_size = 0;
  std::int64_t file_mtime_ns = 0;
};

// The state of one page read: records still to skip, rows so far, the page size and the
// scan's encoding.
struct CsvPageState {
  std::uint64_t skip = 0;
  std::vector<std::vector<std::string>> rows;
  std::uint32_t page_size = 0;
  std::string encoding;
};

// One record's bytes for a page read; false on the first record after a full page.
bool csv_line_callback(CsvPageState& state, std::string_view record);

// A record's bytes decoded with the scan's encoding (a leading mark selects its own).
std::string csv_decode_record(std::string_view record, std::string_view encoding);

class CsvEngine final : public Engine, public CsvPaging {
 public:
  EngineKind kind() const override { return EngineKind::Csv; }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  std::vector<TocEntry> auto_toc(const Document& doc) const override;

  ReaderResult<DocMeta> csv_open_file(const FileRef& file) const;
  // Scans the file into the cache unless a scan of the same file (size and mtime) is there.
  ReaderResult<void> csv_scan(const FileRef& file, const std::string& doc_id) const;
  ReaderResult<CsvInfo> csv_scan_for(const FileRef& file) const override;
  // A copy of a cached scan (what the page reader needs), or none.
  std::optional<CsvScan> cached_scan(const std::string& doc_id) const;
  // Reads `page_size` rows from record `start` on (record 0 is the header).
  ReaderResult<CsvRowPage> csv_read_rows(const std::string& doc_id, std::uint64_t start,
                                      std::uint32_t page_size) const override;

 private:
  void store(const std::string& doc_id, std::shared_ptr<const CsvScan> scan) const;
  mutable std::mutex map_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const CsvScan>> map_;
  mutable std::mutex queue_mutex_;
  mutable std::deque<std::string> queue_;
};

// How a scan spreads over the cores. A file past `parallel_from` bytes is cut into pieces of
// `piece` bytes, read a group at a time (four pieces per thread): each piece's quotes are
// counted on every core, which gives each piece's quote state at its start (the parity of
// the quotes before it), then the pieces are split into records on every core from that state
// and joined in order, so records, checkpoints and the header are those of
// a scan from the start on one thread. A record past `max_record` bytes (or a failed piece
// read) sends the scan back to one thread, which reports it exactly as before.
struct CsvScanTuning {
  unsigned threads = 0;                       // 0: one per core (at most 16)
  std::uint64_t piece = 256ull << 10;         // a multiple of 64
  std::uint64_t parallel_from = 8ull << 20;   // smaller files are scanned on one thread
  std::uint64_t max_record = kCsvMaxRecord;
};

// The scan itself, without the cache.
ReaderResult<CsvScan> csv_scan_file(const FileRef& file);
ReaderResult<CsvScan> csv_scan_file(const FileRef& file, const CsvScanTuning& tuning);

}  // namespace kl
