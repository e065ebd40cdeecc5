// Paging and queries over a CSV session's indexed copy: pages of the whole file or of a stored
// query result, and queries that filter, search, sort and summarise in one pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "models/csv_query.hpp"
#include "services/csv_stream/csv_filters.hpp"
#include "services/csv_stream/csv_session.hpp"

namespace kl {

struct CsvPage {
  CsvSessionStatus info;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> recordNumbers;
  std::uint64_t offset = 0;
  std::uint64_t nextOffset = 0;
  std::uint64_t totalRecords = 0;
  bool truncated = false;
};

// The limit as asked (absent: 200) clamped to 1..200.
std::uint64_t clamp_page_limit(std::optional<std::uint64_t> limit);

AppResult<CsvPage> read_csv_page(CsvSession& s, std::string_view version,
                                 const std::optional<std::string>& query_id, std::uint64_t offset,
                                 std::uint64_t limit);
void write_page_info(std::string& out, const CsvPage& page);

struct CsvQueryResult {
  std::optional<CsvStats> stats;
  std::string queryId;
  std::string version;
  std::uint64_t totalRecords = 0;
};

// {"queryId","version","totalRecords","stats"}
std::string query_result_json(const CsvQueryResult& r);

// Test seams: every file the query's sort creates, and the work folder just before it is
// removed.
struct CsvQueryHooks {
  std::function<void(const std::filesystem::path&)> on_sort_file;
  std::function<void(const std::filesystem::path&)> before_cleanup;
};
CsvQueryHooks& csv_query_hooks();

// The sum of the sizes of the files below `folder` (links counted, not followed).
AppResult<std::uint64_t> folder_bytes(const std::filesystem::path& folder);

AppResult<CsvQueryResult> csv_run_query(CsvSession& s, std::string_view version, Query query,
                                        std::uint64_t expected_cancel);

// The whole query as the command runs it on the blocking pool: checks, budget, the busy
// claim, the run and the return to idle.
AppResult<CsvQueryResult> csv_stream_query(CsvSession& s, std::string_view version,
                                           const Query& query, std::uint64_t expected_cancel);

}  // namespace kl
