// The record cache reader and the external sort of CSV queries: records are fetched from
// "rows" by offset; sorted queries collect runs in memory (8 MiB of accounted bytes or 65,536
// entries), sorted on every core, spill them as run files and merge up to 128 of them at a
// time into "sorted-index".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_session.hpp"

namespace kl {

inline constexpr std::uint32_t kCsvMaxPayload = 1581056;  // 6 x 256 KiB + 8 KiB
inline constexpr std::uint32_t kCsvMaxSortKey = 131072;
inline constexpr std::uint64_t kCsvRunBytes = 8388608;
inline constexpr std::size_t kCsvRunEntries = 65536;

// The record at `offset` of "rows": its record number; its fields into `fields`.
AppResult<std::uint64_t> read_cached_record(CsvFileReader& rows, std::uint64_t offset,
                                            std::vector<std::string>& fields);

struct CsvSortEntry {
  std::string key;
  std::uint64_t record = 0;
  std::uint64_t offset = 0;
};

// Blank keys last in both directions; numbers before texts when numeric; natural text order
// otherwise; ties by record number. Negative, zero or positive.
int compare_csv_values(const CsvSortEntry& a, const CsvSortEntry& b, bool descending, bool numeric);
int compare_natural_text(std::string_view a, std::string_view b);
std::optional<double> parse_sort_number(std::string_view key);

// Sees every file the sorter creates (tests follow the runs and merges with it).
using CsvSortObserver = std::function<void(const std::filesystem::path&)>;

class CsvSorter {
 public:
  CsvSorter(bool descending, bool numeric, std::uint64_t& temp_bytes, CsvSession& session,
            std::uint64_t expected_cancel, std::filesystem::path work);

  AppResult<void> push(CsvSortEntry entry);
  // Writes "sorted-index" in the work folder and returns its path.
  AppResult<std::filesystem::path> finish();

  void set_observer(CsvSortObserver o) { observer_ = std::move(o); }

 private:
  AppResult<void> flush_run();
  AppResult<void> merge(std::span<const std::filesystem::path> inputs,
                        const std::filesystem::path& out);
  AppResult<void> delete_run(const std::filesystem::path& p);
  AppResult<void> write_entry(CsvFileWriter& w, const CsvSortEntry& e);
  AppResult<bool> read_entry(CsvFileReader& r, CsvSortEntry& e);
  AppResult<CsvFileWriter*> create(CsvFileWriter& w, const std::filesystem::path& p);
  bool cancelled() const { return csv_cancelled(session_, expected_); }

  bool descending_, numeric_;
  std::uint64_t& temp_;
  CsvSession& session_;
  std::uint64_t expected_;
  std::filesystem::path work_;
  std::vector<CsvSortEntry> run_;
  std::uint64_t run_bytes_ = 0;
  std::vector<std::filesystem::path> runs_;
  std::size_t run_names_ = 0;
  CsvSortObserver observer_;
};

}  // namespace kl
