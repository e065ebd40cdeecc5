#include "services/csv_stream/csv_index.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "models/unicode_text.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "text/stream_decoder.hpp"

namespace kl {

namespace fs = std::filesystem;

std::vector<bool> numeric_column_flags(const std::vector<ColumnStat>& stats) {
  std::vector<bool> out;
  out.reserve(stats.size());
  for (const ColumnStat& c : stats) out.push_back(c.seen && c.numeric);
  return out;
}

std::string_view encoding_variant_name(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf8:
      return "Utf8";
    case TextEncoding::Utf8Bom:
      return "Utf8Bom";
    case TextEncoding::Utf16Le:
      return "Utf16Le";
    case TextEncoding::Utf16Be:
      return "Utf16Be";
    case TextEncoding::Gbk:
      return "Gbk";
    case TextEncoding::Ansi:
      return "Ansi";
    case TextEncoding::ShiftJis:
      return "ShiftJis";
    case TextEncoding::EucKr:
      return "EucKr";
    case TextEncoding::Big5:
      return "Big5";
    case TextEncoding::Windows1252:
      return "Windows1252";
  }
  return "Utf8";
}

namespace {

std::vector<std::string> sized_header(const std::optional<std::vector<std::string>>& header,
                                      std::uint64_t columns) {
  std::vector<std::string> h = header.value_or(std::vector<std::string>{});
  h.resize(columns);
  return h;
}

class IndexSink final : public CsvRecordSink {
 public:
  explicit IndexSink(CsvSession& s) : s_(s) {}

  CsvFileWriter rows, index;
  std::optional<std::vector<std::string>> header;
  std::uint64_t max_columns = 0;
  std::vector<ColumnStat> stats;
  std::uint64_t records = 0;
  std::uint64_t rows_len = 0;
  std::uint64_t temp_bytes = kCsvLeaseText.size();

  AppResult<void> on_record(std::span<const std::string> fields) override {
    if (csv_cancelled(s_, 0)) return std::unexpected(csv_cancelled_error());
    if (!header) {
      header.emplace(fields.begin(), fields.end());
      max_columns = fields.size();
      return {};
    }
    if (stats.size() < fields.size()) stats.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].empty()) continue;
      ColumnStat& c = stats[i];
      if (c.seen && !c.numeric) continue;  // settled: nothing can change it
      const std::string_view t = trim_unicode_ws(fields[i]);
      if (t.empty()) continue;
      c.seen = true;
      if (c.numeric && !is_numeric_text(t)) c.numeric = false;
    }
    payload_.clear();
    append_csv_payload(payload_, fields);
    if (auto r = charge_temp_budget(temp_bytes, 20 + payload_.size()); !r) return r;
    if (auto r = index.write_u64(rows_len); !r) return r;
    ++records;
    max_columns = std::max<std::uint64_t>(max_columns, fields.size());
    if (auto r = rows.write_u64(records + 1); !r) return r;
    if (auto r = rows.write_u32(static_cast<std::uint32_t>(payload_.size())); !r) return r;
    if (auto r = rows.write(payload_); !r) return r;
    rows_len += 12 + payload_.size();
    if (records % 1024 == 0) {
      if (auto r = rows.flush(); !r) return r;
      if (auto r = index.flush(); !r) return r;
      auto st = lock_csv_state(s_);
      if (!st) return std::unexpected(st.error());
      CsvSessionStatus& status = (*st)->status;
      status.totalRecords = status.progressRecords = records;
      status.columns = max_columns;
      status.header = sized_header(header, max_columns);
    }
    return {};
  }

 private:
  CsvSession& s_;
  std::string payload_;
};

void publish_scanned_bytes(CsvSession& s, std::uint64_t bytes) {
  if (auto st = lock_csv_state(s)) (*st)->status.scannedBytes = bytes;
}

AppResult<void> index_source(CsvSession& s, IndexSink& sink) {
  auto snap = snapshot_session_status(s);
  if (!snap) return std::unexpected(snap.error());
  if (auto r = check_source_unchanged(s, snap->version); !r) return r;
  if (auto r = sink.rows.create(s.folder / "rows"); !r) return r;
  if (auto r = sink.index.create(s.folder / "index"); !r) return r;
  const int fd = ::open(s.source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(csv_io_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const TextEncoding enc = snap->encoding;
  // Plain UTF-8 also loses a leading UTF-8 mark.
  TextStreamDecoder decoder(enc == TextEncoding::Utf8 ? TextEncoding::Utf8Bom : enc, true);
  CsvRecordScanner scanner(s.delimiter);
  std::vector<char> input(65536);
  std::string text;
  text.reserve(262144);
  std::uint64_t consumed = 0;
  for (;;) {
    if (csv_cancelled(s, 0)) return std::unexpected(csv_cancelled_error());
    ssize_t n = ::read(fd, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(csv_io_error(errno));
    }
    text.clear();
    const bool ok = decoder.feed({input.data(), static_cast<std::size_t>(n)}, n == 0, text);
    if (auto r = scanner.feed(text, sink); !r) return r;
    if (!ok)
      return std::unexpected(app_error(
          AppErrorKind::Invalid,
          fmt::format("CSV invalid {} byte sequence near input offset {}",
                      encoding_variant_name(enc), decoder.error_offset().value_or(consumed))));
    consumed += static_cast<std::uint64_t>(n);
    publish_scanned_bytes(s, consumed);
    if (n == 0) {
      if (auto r = scanner.finish(sink); !r) return r;
      break;
    }
  }
  if (auto r = sink.rows.flush(); !r) return r;
  if (auto r = sink.index.flush(); !r) return r;
  if (csv_cancelled(s, 0)) return std::unexpected(csv_cancelled_error());
  if (auto r = check_source_unchanged(s, snap->version); !r) return r;
  auto st = lock_csv_state(s);
  if (!st) return std::unexpected(st.error());
  CsvSessionStatus& status = (*st)->status;
  status.totalRecords = status.progressRecords = sink.records;
  status.columns = sink.max_columns;
  status.header = sized_header(sink.header, sink.max_columns);
  status.scannedBytes = snap->fileBytes;
  std::vector<bool> flags = numeric_column_flags(sink.stats);
  flags.resize(sink.max_columns, false);
  (*st)->numeric_columns = flags;
  status.numericColumns = std::move(flags);
  return {};
}

}  // namespace

void csv_index_task(const CsvSessionRef& session) {
  CsvSession& s = *session;
  AppResult<void> outcome;
  {
    IndexSink sink(s);
    outcome = index_source(s, sink);
    AppResult<void> closed_rows = sink.rows.close();
    AppResult<void> closed_index = sink.index.close();
    if (outcome && !closed_rows) outcome = closed_rows;
    if (outcome && !closed_index) outcome = closed_index;
  }
  if (auto st = lock_csv_state(s)) {
    if (outcome) {
      (*st)->status.ready = true;
    } else {
      (*st)->status.error = outcome.error().message;
      std::error_code ec;
      fs::remove(s.folder / "rows", ec);
      fs::remove(s.folder / "index", ec);
    }
    (*st)->status.operation = "idle";
  }
  s.busy.store(false);
}

}  // namespace kl
