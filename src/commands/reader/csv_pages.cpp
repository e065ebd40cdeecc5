// reader_csv_open and reader_csv_page: a CSV file paged through without loading it whole. The
// CSV engine scans the file once (header, record count, a checkpoint every 1,000 records); a
// page is then read from the nearest checkpoint before it.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/csv_paging.hpp"

namespace kl {
namespace {

inline constexpr std::uint32_t kCsvPageMaxRows = 5000;

using ojson = nlohmann::ordered_json;

ReaderResult<const CsvPaging*> csv_engine_of(AppState& state) {
  auto core = reader_of(state);
  if (!core) return std::unexpected(core.error());
  const auto* csv = find_capability<CsvPaging>(**core);
  if (!csv) return std::unexpected(reader_error_generic("无引擎处理：Csv"));
  return csv;
}

CommandOutcome reader_csv_open(CommandCall& call) {
  auto csv = csv_engine_of(call.state);
  if (!csv) return fail_reader(csv.error());
  auto info = (*csv)->csv_scan_for(file_ref_arg(call.args.get<nlohmann::json>("file")));
  if (!info) return fail_reader(info.error());
  ojson j = ojson::object();
  j["docId"] = info->doc_id;
  j["columns"] = info->columns;
  j["totalRows"] = info->total_rows;
  j["encoding"] = info->encoding;
  j["size"] = info->size;
  return reply_raw(dump_json(j));
}

CommandOutcome reader_csv_page(CommandCall& call) {
  auto csv = csv_engine_of(call.state);
  if (!csv) return fail_reader(csv.error());
  const std::uint32_t max_rows =
      std::clamp<std::uint32_t>(call.args.get<std::uint32_t>("maxRows"), 1, kCsvPageMaxRows);
  auto page = (*csv)->csv_read_rows(call.args.get<std::string>("docId"),
                                    call.args.get<std::uint64_t>("startRow"), max_rows);
  if (!page) return fail_reader(page.error());
  ojson j = ojson::object();
  j["startRow"] = page->start_row;
  j["rows"] = std::move(page->rows);
  j["hasMore"] = page->has_more;
  return reply_raw(dump_json(j));
}

}  // namespace

void register_csv_page_commands(CommandRegistry& registry) {
  registry.add("reader_csv_open", reader_csv_open);
  registry.add("reader_csv_page", reader_csv_page);
}

}  // namespace kl
