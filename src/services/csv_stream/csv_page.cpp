/*
 * Builds one page of a table, either in file order or in the order of a query result. Both orders
 * are files of 8-byte offsets into "rows", so paging seeks to an entry, reads offsets one after
 * another and fetches each record through them. A page ends at the row limit, the cell budget or
 * the byte budget, and nextOffset tells the client where to continue. The source is checked before
 * and after reading, so a page is refused if the file changed meanwhile.
 */
#include <fmt/format.h>

#include "base/json_text.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_query.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "services/csv_stream/csv_sort.hpp"

namespace kl {

// No limit means a full page, 0 becomes 1, and larger values are cut to kCsvPageRows.
std::uint64_t clamp_page_limit(std::optional<std::uint64_t> limit) {
  return std::clamp<std::uint64_t>(limit.value_or(kCsvPageRows), 1, kCsvPageRows);
}

void write_page_info(std::string& out, const CsvPage& p) {
  out += "{\"info\":";
  write_session_status(out, p.info);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    if (i) out.push_back(',');
    append_csv_payload(out, p.rows[i]);
  }
  out += "],\"recordNumbers\":[";
  for (std::size_t i = 0; i < p.recordNumbers.size(); ++i) {
    if (i) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}", p.recordNumbers[i]);
  }
  fmt::format_to(std::back_inserter(out),
                 "],\"offset\":{},\"nextOffset\":{},\"totalRecords\":{},\"truncated\":{}}}",
                 p.offset, p.nextOffset, p.totalRecords, p.truncated ? "true" : "false");
}

AppResult<CsvPage> read_csv_page(CsvSession& s, std::string_view version,
                                 const std::optional<std::string>& query_id, std::uint64_t offset,
                                 std::uint64_t limit) {
  if (auto r = check_source_unchanged(s, version); !r) return std::unexpected(r.error());
  auto snap = snapshot_session_status(s);
  if (!snap) return std::unexpected(snap.error());
  CsvPage page;
  page.info = *snap;
  page.offset = page.nextOffset = offset;
  page.totalRecords = snap->totalRecords;
  // An index error or an index with no records yet gives an empty page whose info carries the
  // state. Records already counted can be paged before the index is ready.
  if (snap->error || (!snap->ready && snap->totalRecords == 0)) return page;

  CsvFileReader order;
  std::uint64_t count = snap->totalRecords;
  {
    // The lock covers both lookup and open, because a query evicts old results and deletes their
    // files under the same lock. Once open, the file stays readable after its deletion.
    auto st = lock_csv_state(s);
    if (!st) return std::unexpected(st.error());
    std::filesystem::path file = s.folder / "index";
    if (query_id) {
      auto it = (*st)->queries.find(*query_id);
      if (it == (*st)->queries.end())
        return std::unexpected(
            app_error(AppErrorKind::Expired, "CSV query expired; run the query again"));
      it->second.lastUse = csv_use_stamp();
      file = it->second.result_file;
      count = it->second.count;
      page.totalRecords = count;
    }
    if (auto r = order.open(file); !r) return std::unexpected(r.error());
  }
  CsvFileReader rows;
  if (auto r = rows.open(s.folder / "rows"); !r) return std::unexpected(r.error());
  // An offset at or past the end is no error: the page is empty and nextOffset equals offset.
  if (count <= offset) return page;
  // Guards the multiplication below: entries are 8 bytes, so offset 200 seeks to byte 1600, and
  // anything above 2^61 - 1 would wrap.
  if (offset > ~std::uint64_t{0} / 8)
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV offset overflow"));
  if (auto r = order.seek(offset * 8); !r) return std::unexpected(r.error());
  const std::uint64_t n = std::min(count - offset, limit);
  // The count starts at 1024 to leave room for the status and the JSON around the rows.
  std::uint64_t cells = 0, bytes = 1024;
  std::vector<std::string> fields;
  std::string measure;
  for (std::uint64_t k = 0; k < n; ++k) {
    auto at = order.read_u64();
    if (!at) return std::unexpected(at.error());
    auto number = read_cached_record(rows, *at, fields);
    if (!number) return std::unexpected(number.error());
    measure.clear();
    append_csv_payload(measure, fields);
    cells += fields.size();
    if (cells > kCsvPageCells) {
      page.truncated = true;
      break;
    }
    // The 32 bytes cover a record number of up to 20 digits and the separating commas. The row is
    // added after both budget tests, so one that exceeds a budget is left for the next page.
    bytes += measure.size() + 32;
    if (bytes > kCsvPageBytes) {
      page.truncated = true;
      break;
    }
    page.rows.push_back(fields);
    page.recordNumbers.push_back(*number);
    ++page.nextOffset;
  }
  if (auto r = check_source_unchanged(s, version); !r) return std::unexpected(r.error());
  // The running sum was an estimate; this measures the real text and drops rows from the end until
  // it fits. A page from 100 to 150 that loses one row gets nextOffset 149, so the next page
  // begins with that row.
  for (;;) {
    std::string text;
    write_page_info(text, page);
    if (text.size() <= kCsvPageBytes || page.rows.empty()) break;
    page.rows.pop_back();
    page.recordNumbers.pop_back();
    --page.nextOffset;
    page.truncated = true;
  }
  // An empty page here would leave nextOffset unchanged and a client would ask for the same page
  // forever, so it is an error.
  if (page.rows.empty() && offset < count)
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV record exceeds response budget"));
  return page;
}

}  // namespace kl
