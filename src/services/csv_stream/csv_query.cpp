/*
 * Runs a filter, search, sort and statistics query over an indexed session and leaves its result
 * as a file of offsets into "rows". csv_stream_query checks the request and claims the session,
 * then csv_run_query reads the records in index order and passes the matches to the statistics and
 * to either a sorter or a plain offset file. Work happens in a private folder; only a finished
 * result is renamed into the session folder and entered in the query map, both under the state
 * lock. Cancellation and a changed source end the run with an error.
 */
#include "services/csv_stream/csv_query.hpp"
#include "base/app_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/json_text.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "services/csv_stream/csv_sort.hpp"

namespace kl {

namespace fs = std::filesystem;

// One set of hooks for the whole process, created on first use.
CsvQueryHooks& csv_query_hooks() {
  static CsvQueryHooks hooks;
  return hooks;
}

std::string query_result_json(const CsvQueryResult& r) {
  std::string out = "{\"queryId\":";
  append_json_string(out, r.queryId);
  out += ",\"version\":";
  append_json_string(out, r.version);
  fmt::format_to(std::back_inserter(out), ",\"totalRecords\":{},\"stats\":", r.totalRecords);
  if (r.stats)
    write_csv_stats(out, *r.stats);
  else
    out += "null";
  out.push_back('}');
  return out;
}

// Adds up file sizes in the whole tree without counting directories; lstat makes a symbolic link
// count as itself, not as its target.
AppResult<std::uint64_t> folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return std::unexpected(csv_io_error(os_error_words(ec)));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(csv_io_error(os_error_words(ec)));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected(csv_io_error(errno));
    if (!S_ISDIR(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error shows up here.
  if (ec) return std::unexpected(csv_io_error(os_error_words(ec)));
  return total;
}

namespace {

AppError query_internal(std::string m) {
  return app_error(AppErrorKind::Internal, std::move(m));
}

// Removes the work folder however the query ends.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    // The path stays empty until mkdir has succeeded, so a failed creation removes nothing.
    if (path.empty()) return;
    if (csv_query_hooks().before_cleanup) csv_query_hooks().before_cleanup(path);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Columns count from 0, so 2047 admits 2048 columns; exactly 64 filters and texts of exactly
// kCsvFieldBytes still pass.
bool over_budget(const Query& q) {
  if (q.filters.size() > 64) return true;
  for (const Filter& f : q.filters)
    if (f.column > 2047 || f.value.size() > kCsvFieldBytes) return true;
  if (q.search && q.search->size() > kCsvFieldBytes) return true;
  if (q.sort && q.sort->column > 2047) return true;
  return q.stats_column && *q.stats_column > 2047;
}

}  // namespace

// Expects a ready index and the busy flag held by the caller. `expected` is the cancel count the
// request started with; csv_cancelled compares the session against it.
AppResult<CsvQueryResult> csv_run_query(CsvSession& s, std::string_view version, Query query,
                                        std::uint64_t expected) {
  if (csv_cancelled(s, expected)) return std::unexpected(csv_cancelled_error());
  {
    auto st = lock_csv_state(s);
    if (!st) return std::unexpected(st.error());
    (*st)->status.operation = "query";
    (*st)->status.progressRecords = 0;
  }
  const std::string query_id = format_uuid();
  WorkFolder work;
  const fs::path work_path = s.folder / ("work-" + query_id);
  if (::mkdir(work_path.c_str(), 0700) != 0) return std::unexpected(csv_io_error(errno));
  work.path = work_path;
  // The budget starts from what the folder already holds, including "rows", "index" and the
  // results of earlier queries.
  auto temp = folder_bytes(s.folder);
  if (!temp) return std::unexpected(temp.error());
  std::uint64_t temp_bytes = *temp;
  CsvFileReader rows, index;
  if (auto r = rows.open(s.folder / "rows"); !r) return std::unexpected(r.error());
  if (auto r = index.open(s.folder / "index"); !r) return std::unexpected(r.error());
  auto snap = snapshot_session_status(s);
  if (!snap) return std::unexpected(snap.error());
  const std::uint64_t total = snap->totalRecords;
  std::vector<bool> numeric;
  {
    auto st = lock_csv_state(s);
    if (!st) return std::unexpected(st.error());
    numeric = (*st)->numeric_columns;
  }
  const auto column_numeric = [&](std::uint64_t c) { return c < numeric.size() && numeric[c]; };
  // A request can force numeric sorting; otherwise the type found by the index task decides.
  // Columns beyond the known flags count as text.
  if (query.sort && !query.sort->numeric) query.sort->numeric = column_numeric(query.sort->column);

  auto filters = parse_csv_filters(query.filters);
  if (!filters) return std::unexpected(filters.error());
  const auto needle = make_search_needle(query.search);
  std::optional<CsvStatsAccumulator> stats;
  if (query.stats_column) stats.emplace(*query.stats_column, column_numeric(*query.stats_column));

  CsvFileWriter unsorted;
  std::optional<CsvSorter> sorter;
  if (query.sort) {
    sorter.emplace(query.sort->descending, query.sort->numeric, temp_bytes, s, expected, work_path);
    if (csv_query_hooks().on_sort_file) sorter->set_observer(csv_query_hooks().on_sort_file);
  } else if (auto r = unsorted.create(work_path / "unsorted"); !r) {
    return std::unexpected(r.error());
  }

  std::vector<std::string> fields;
  std::uint64_t matched = 0;
  static const std::string kEmpty;
  for (std::uint64_t v = 0; v < total; ++v) {
    if (csv_cancelled(s, expected)) return std::unexpected(csv_cancelled_error());
    // The index is read in step with v, one entry per record, and the offset it gives locates the
    // record in "rows".
    auto at = index.read_u64();
    if (!at) return std::unexpected(at.error());
    auto number = read_cached_record(rows, *at, fields);
    if (!number) return std::unexpected(number.error());
    // Progress and the source check run on records 0, 1024, 2048 and so on, which spares the lock
    // and the file check on the others; cancellation is tested on each record.
    if (v % 1024 == 0) {
      if (auto st = lock_csv_state(s))
        (*st)->status.progressRecords = v;
      else
        return std::unexpected(st.error());
      if (auto r = check_source_unchanged(s, version); !r) return std::unexpected(r.error());
    }
    if (!csv_record_matches(fields, needle, *filters, numeric)) continue;
    if (stats) stats->add(fields);
    if (sorter) {
      // A record too short to have the sort column takes part with an empty key instead of being
      // dropped.
      const std::string& key =
          query.sort->column < fields.size() ? fields[query.sort->column] : kEmpty;
      if (auto r = sorter->push(CsvSortEntry{key, *number, *at}); !r)
        return std::unexpected(r.error());
    } else {
      // Charged before writing, 8 bytes per match. The file has the layout of "index", so
      // read_csv_page can page through either one.
      if (auto r = charge_temp_budget(temp_bytes, 8); !r) return std::unexpected(r.error());
      if (auto r = unsorted.write_u64(*at); !r) return std::unexpected(r.error());
    }
    ++matched;
  }
  fs::path result = work_path / "unsorted";
  if (!sorter) {
    if (auto r = unsorted.close(); !r) return std::unexpected(r.error());
  }
  CsvQueryResult out;
  if (stats) out.stats = stats->finish();
  if (sorter) {
    auto sorted = sorter->finish();
    if (!sorted) return std::unexpected(sorted.error());
    result = *sorted;
  }
  // The sort can take long after the last test in the loop, so both conditions are tested again
  // before the result is published.
  if (csv_cancelled(s, expected)) return std::unexpected(csv_cancelled_error());
  if (auto r = check_source_unchanged(s, version); !r) return std::unexpected(r.error());
  const fs::path target = s.folder / ("query-" + query_id);
  {
    // Eviction, rename and registration share one lock, so a page request finds either no entry or
    // an entry whose file is in place.
    auto st = lock_csv_state(s);
    if (!st) return std::unexpected(st.error());
    auto& queries = (*st)->queries;
    // Makes room for one more result by dropping the least recently used; paging renews lastUse,
    // so a result being read stays longer.
    while (queries.size() >= kCsvMaxQueries) {
      auto oldest = queries.begin();
      for (auto it = queries.begin(); it != queries.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
      const fs::path file = oldest->second.result_file;
      queries.erase(oldest);
      std::error_code ec;
      // fs::remove returns false without an error code when the file does not exist, and that
      // counts as a failure too.
      if (!fs::remove(file, ec) || ec)
        return std::unexpected(csv_io_error(ec ? os_error_words(ec) : "结果文件不见了"));
    }
    std::error_code ec;
    // Moves the result out of the work folder before WorkFolder deletes that folder on return.
    fs::rename(result, target, ec);
    if (ec) return std::unexpected(csv_io_error(os_error_words(ec)));
    queries.emplace(query_id, CsvQueryEntry{target, matched, csv_use_stamp()});
    (*st)->status.progressRecords = (*st)->status.totalRecords;
  }
  out.queryId = query_id;
  out.version = std::string(version);
  out.totalRecords = matched;
  return out;
}

AppResult<CsvQueryResult> csv_stream_query(CsvSession& s, std::string_view version,
                                           const Query& query, std::uint64_t expected) {
  if (csv_cancelled(s, expected)) return std::unexpected(csv_cancelled_error());
  if (auto r = check_source_unchanged(s, version); !r) return std::unexpected(r.error());
  auto snap = snapshot_session_status(s);
  if (!snap) return std::unexpected(snap.error());
  if (!snap->ready) return std::unexpected(query_internal("CSV index is not ready"));
  if (over_budget(query))
    return std::unexpected(query_internal("CSV query exceeds column/filter/text budget"));
  bool idle = false;
  // Claims the session atomically: of two simultaneous queries one gets the flag and the other an
  // error. The flag also keeps open_csv_session from evicting the session.
  if (!s.busy.compare_exchange_strong(idle, true))
    return std::unexpected(query_internal("CSV session already has an active operation"));
  auto result = csv_run_query(s, version, query, expected);
  // Set on success and failure alike, and before the flag is released, so it cannot overwrite the
  // "query" of a run that starts right afterwards.
  if (auto st = lock_csv_state(s)) (*st)->status.operation = "idle";
  s.busy.store(false);
  return result;
}

}  // namespace kl
