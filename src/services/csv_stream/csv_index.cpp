#include "services/csv_stream/csv_index.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <span>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/on_threads.hpp"
#include "models/unicode_text.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "text/csv_records.hpp"
#include "text/stream_decoder.hpp"
#include "text/utf8_validate.hpp"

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

bool ascii_ws(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void note_column_stats(std::vector<ColumnStat>& stats, std::span<const std::string_view> fields) {
  if (stats.size() < fields.size()) stats.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view t = fields[i];
    if (t.empty()) continue;
    ColumnStat& c = stats[i];
    if (c.seen && !c.numeric) continue;  // settled: nothing can change it
    // Only a field that begins or ends with white space or a non-ASCII character can lose
    // anything to the trim.
    const auto first = static_cast<unsigned char>(t.front());
    const auto last = static_cast<unsigned char>(t.back());
    if (first >= 0x80 || last >= 0x80 || ascii_ws(first) || ascii_ws(last)) {
      t = trim_unicode_ws(t);
      if (t.empty()) continue;
    }
    c.seen = true;
    if (c.numeric && !is_numeric_trimmed(t)) c.numeric = false;
  }
}

class IndexSink final : public CsvRecordSink {
 public:
  explicit IndexSink(CsvSession& s) : s_(s) {}

  // Back to an empty index, its files truncated.
  AppResult<void> restart() {
    header.reset();
    max_columns = 0;
    stats.clear();
    records = rows_len = 0;
    temp_bytes = kCsvLeaseText.size();
    if (auto r = rows.create(s_.folder / "rows"); !r) return r;
    if (auto r = index.create(s_.folder / "index"); !r) return r;
    if (auto st = lock_csv_state(s_)) {
      (*st)->status.totalRecords = (*st)->status.progressRecords = 0;
      (*st)->status.scannedBytes = 0;
    }
    return {};
  }

  CsvFileWriter rows, index;
  std::optional<std::vector<std::string>> header;
  std::uint64_t max_columns = 0;
  std::vector<ColumnStat> stats;
  std::uint64_t records = 0;
  std::uint64_t rows_len = 0;
  std::uint64_t temp_bytes = kCsvLeaseText.size();

  AppResult<void> on_record(std::span<const std::string_view> fields) override {
    if (csv_cancelled(s_, 0)) return std::unexpected(csv_cancelled_error());
    if (!header) {
      header.emplace(fields.begin(), fields.end());
      max_columns = fields.size();
      return {};
    }
    note_column_stats(stats, fields);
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

// The index of a large UTF-8 file is built on every core. The file is read a round at a time
// and cut at record ends (line feeds outside double quotes, told by the quotes' parity from
// the start of the round, which always begins at a record end); each stretch between two cuts
// is checked as UTF-8 and scanned where it lies, and turned into its rows and index bytes on a
// thread of its own; the stretches are appended in file order. A round is written while the
// next one is scanned, and its records are published once written. The first round is one
// small read, written at once, so the table's first screen is there at once. Where the file
// breaks a rule (a bad sequence, a quote out of place, a limit crossed) the parallel answer is
// dropped and the file is indexed again on one thread, which reports the fault exactly where
// it lies.
std::atomic<std::uint64_t> g_parallel_from{CsvIndexTuning{}.parallel_from};
std::atomic<std::size_t> g_index_head{CsvIndexTuning{}.head};
std::atomic<std::size_t> g_index_piece{CsvIndexTuning{}.piece};
// Bytes without a record end beyond this cannot be one record within the limits.
constexpr std::size_t kIndexMaxCarry = 16u << 20;

// What one stretch gives: its records' rows and index bytes (record numbers and offsets from
// the stretch's own start until they are placed), with what the status needs.
class StretchSink final : public CsvRecordSink {
 public:
  explicit StretchSink(CsvSession& s) : s_(s) {}

  // Empty again for the next stretch; the buffers keep their room (fresh memory costs a page
  // fault per page, more than the scan of its bytes).
  void reset(bool header_first, std::size_t stretch_bytes) {
    want_header_ = header_first;
    header.reset();
    stats.clear();
    rows.clear();
    index.clear();
    records = max_columns = temp_bytes = 0;
    rows.reserve(stretch_bytes + stretch_bytes / 2);
    index.reserve(stretch_bytes / 4);
  }

  std::optional<std::vector<std::string>> header;
  std::vector<ColumnStat> stats;
  std::string rows, index;
  std::uint64_t records = 0, max_columns = 0, temp_bytes = 0;

  AppResult<void> on_record(std::span<const std::string_view> fields) override {
    if (records % 4096 == 0 && csv_cancelled(s_, 0))
      return std::unexpected(csv_cancelled_error());
    if (want_header_) {
      header.emplace(fields.begin(), fields.end());
      max_columns = fields.size();
      want_header_ = false;
      return {};
    }
    note_column_stats(stats, fields);
    const std::size_t at = rows.size();
    char head[12];
    put_u64_le(head, 0);  // the record number, placed with the stretch
    for (int i = 0; i < 4; ++i) head[8 + i] = 0;
    rows.append(head, sizeof head);
    append_csv_payload(rows, fields);
    const std::size_t payload = rows.size() - at - sizeof head;
    for (int i = 0; i < 4; ++i) rows[at + 8 + i] = static_cast<char>(payload >> (8 * i));
    char off[8];
    put_u64_le(off, at);
    index.append(off, sizeof off);
    temp_bytes += 20 + payload;
    ++records;
    max_columns = std::max<std::uint64_t>(max_columns, fields.size());
    return {};
  }

  // Numbers the records from `records_before` and moves the offsets by `rows_before`.
  void place(std::uint64_t records_before, std::uint64_t rows_before) {
    for (std::uint64_t k = 0; k < records; ++k) {
      char* entry = index.data() + k * 8;
      const std::uint64_t local = get_u64_le(entry);
      put_u64_le(rows.data() + local, records_before + k + 2);
      put_u64_le(entry, rows_before + local);
    }
  }

 private:
  CsvSession& s_;
  bool want_header_ = false;
};

struct Stretch {
  std::size_t from = 0, to = 0;
  bool ok = false;
  std::unique_ptr<StretchSink> sink;
};

// The first record end (the byte after a line feed outside quotes) in [from, to) of `buf`,
// starting there inside quotes or not; `to` when there is none.
std::size_t first_record_end(std::string_view buf, std::size_t from, std::size_t to,
                             bool in_quotes) {
  CsvRecordSplitter splitter(from, ~std::uint64_t{0});
  splitter.set_in_quotes(in_quotes);
  const bool whole = splitter.feed(buf.substr(from, to - from), [](const CsvRecordView&) {
    return false;
  });
  return whole ? to : static_cast<std::size_t>(splitter.offset());
}

// The last record end in `buf` (0 when there is none), given the quote state at its end.
std::size_t last_record_end(std::string_view buf, bool in_quotes_at_end) {
  bool inside = in_quotes_at_end;
  for (std::size_t i = buf.size(); i > 0; --i) {
    const char c = buf[i - 1];
    if (c == '"') inside = !inside;
    else if (c == '\n' && !inside) return i;
  }
  return 0;
}

// True when the whole file was indexed here; false when it must be indexed on one thread.
AppResult<bool> index_in_parallel(CsvSession& s, IndexSink& sink, int fd, std::uint64_t size) {
  const unsigned threads = core_threads();
  const std::size_t head = g_index_head.load(), piece = g_index_piece.load();
  // A single job runs here: waking the crew for it costs more than it (each helper must be
  // scheduled before the round ends, which on a busy machine takes longest). The crew starts
  // after the first screen's round.
  std::optional<ThreadCrew> crew;
  const auto run_jobs = [&](std::size_t jobs,
                            const std::function<void(std::size_t, unsigned)>& job) {
    if (jobs == 1) {
      job(0, 0);
    } else if (jobs > 1) {
      if (!crew) crew.emplace(threads);
      crew->run(jobs, job);
    }
  };
  std::string buf;            // the carried record start, then this round's bytes
  std::uint64_t read_to = 0;  // file offset just past buf's last byte
  bool first_round = true;
  std::vector<std::uint8_t> odd;
  std::vector<std::size_t> cuts;
  // Two sets of stretches: one round is written from one set while the next is scanned into the
  // other.
  std::vector<Stretch> sets[2];
  int cur = 0;
  // The round placed but not yet written, with the status it publishes once written.
  struct Pending {
    std::span<Stretch> round;
    std::uint64_t records = 0, max_columns = 0, scanned = 0;
  };
  std::optional<Pending> pending;
  // A stretch's bytes are written 256 KiB at a time: handed to write() in one call, megabytes
  // of them cost the kernel's copy several times the system time (measured on the project VM
  // against 8 KiB, 64 KiB, 256 KiB and 1 MiB pieces; 256 KiB was the cheapest).
  const auto write_pieces = [](CsvFileWriter& w, std::string_view bytes) -> AppResult<void> {
    constexpr std::size_t kPiece = 256u << 10;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
      if (auto r = w.write(bytes.substr(at, kPiece)); !r) return r;
    return {};
  };
  const auto write_pending = [&]() -> AppResult<void> {
    for (Stretch& st : pending->round) {
      if (auto r = write_pieces(sink.rows, st.sink->rows); !r) return r;
      if (auto r = write_pieces(sink.index, st.sink->index); !r) return r;
    }
    if (auto r = sink.rows.flush(); !r) return r;
    return sink.index.flush();
  };
  const auto publish_pending = [&]() -> AppResult<void> {
    auto st = lock_csv_state(s);
    if (!st) return std::unexpected(st.error());
    CsvSessionStatus& status = (*st)->status;
    status.totalRecords = status.progressRecords = pending->records;
    status.columns = pending->max_columns;
    status.header = sized_header(sink.header, pending->max_columns);
    status.scannedBytes = pending->scanned;
    pending.reset();
    return {};
  };
  while (read_to < size) {
    if (csv_cancelled(s, 0)) return std::unexpected(csv_cancelled_error());
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        first_round ? head : std::size_t{threads} * 2 * piece, size - read_to));
    const std::size_t carried = buf.size();
    buf.resize(carried + want);
    const std::size_t reads = (want + piece - 1) / piece;
    std::vector<int> errs(reads, 0);
    run_jobs(reads, [&](std::size_t k, unsigned) {
      const std::size_t at = k * piece, len = std::min(piece, want - at);
      std::size_t got = 0;
      while (got < len) {
        const ssize_t n = ::pread(fd, buf.data() + carried + at + got, len - got,
                                  static_cast<off_t>(read_to + at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          errs[k] = n < 0 ? errno : -1;
          return;
        }
        got += static_cast<std::size_t>(n);
      }
    });
    for (int e : errs) {
      if (e > 0) return std::unexpected(csv_io_error(e));
      if (e < 0) return false;  // the file shrank: the one-thread scan reports it
    }
    read_to += want;
    const bool at_end = read_to == size;

    // The quote state at the start of every piece of buf, which starts outside quotes.
    const std::size_t pieces = (buf.size() + piece - 1) / piece;
    odd.assign(pieces, 0);
    run_jobs(pieces, [&](std::size_t k, unsigned) {
      const std::size_t at = k * piece;
      odd[k] = csv_detail::odd_quotes(buf.data() + at, std::min(piece, buf.size() - at));
    });
    std::vector<std::uint8_t> quoted(pieces + 1, 0);
    for (std::size_t k = 0; k < pieces; ++k) quoted[k + 1] = quoted[k] ^ odd[k];
    const std::size_t end = at_end ? buf.size() : last_record_end(buf, quoted[pieces] != 0);
    if (end == 0) {
      if (buf.size() > kIndexMaxCarry) return false;
      first_round = false;
      continue;
    }
    cuts.assign(pieces, end);
    cuts[0] = 0;
    run_jobs(pieces - 1, [&](std::size_t k, unsigned) {
      const std::size_t at = (k + 1) * piece;
      if (at < end) cuts[k + 1] = first_record_end(buf, at, end, quoted[k + 1] != 0);
    });
    cuts.push_back(end);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<Stretch>& stretches = sets[cur];
    if (stretches.size() < cuts.size() - 1) stretches.resize(cuts.size() - 1);
    const std::size_t count = cuts.size() - 1;
    const bool file_start = read_to == buf.size();
    // Job 0 writes the round before, if any; the others scan this round's stretches.
    const std::size_t writing = pending ? 1 : 0;
    AppResult<void> written;
    run_jobs(count + writing, [&](std::size_t job, unsigned) {
      if (job < writing) {
        written = write_pending();
        return;
      }
      const std::size_t k = job - writing;
      Stretch& st = stretches[k];
      st.from = cuts[k];
      st.to = cuts[k + 1];
      const bool at_file_start = file_start && k == 0;
      if (!st.sink) st.sink = std::make_unique<StretchSink>(s);
      st.sink->reset(at_file_start && !sink.header, st.to - st.from);
      st.ok = false;
      // The file's own start loses a leading UTF-8 mark; a mark anywhere else is text.
      std::string_view text = std::string_view(buf).substr(st.from, st.to - st.from);
      if (utf8_first_invalid(text) < text.size()) return;
      if (at_file_start && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      CsvRecordScanner scanner(s.delimiter);
      st.ok = scanner.feed(text, *st.sink) && scanner.finish(*st.sink);
    });
    if (!written) return std::unexpected(written.error());
    if (pending) {
      if (auto r = publish_pending(); !r) return std::unexpected(r.error());
    }
    if (csv_cancelled(s, 0)) return std::unexpected(csv_cancelled_error());
    std::uint64_t records = sink.records, rows_len = sink.rows_len;
    const std::span<Stretch> round(stretches.data(), count);
    for (Stretch& st : round) {
      if (!st.ok) return false;
      if (!charge_temp_budget(sink.temp_bytes, st.sink->temp_bytes)) return false;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bases;
    for (Stretch& st : round) {
      bases.emplace_back(records, rows_len);
      records += st.sink->records;
      rows_len += st.sink->rows.size();
    }
    run_jobs(count, [&](std::size_t k, unsigned) {
      stretches[k].sink->place(bases[k].first, bases[k].second);
    });
    for (Stretch& st : round) {
      StretchSink& part = *st.sink;
      // A header the first stretch did not hold (it had no record): one thread sorts it out.
      if (!sink.header && !part.header && part.records > 0) return false;
      if (part.header) {
        sink.header = std::move(part.header);
        sink.max_columns = std::max<std::uint64_t>(sink.max_columns, sink.header->size());
      }
      if (sink.stats.size() < part.stats.size()) sink.stats.resize(part.stats.size());
      for (std::size_t i = 0; i < part.stats.size(); ++i) {
        sink.stats[i].seen = sink.stats[i].seen || part.stats[i].seen;
        sink.stats[i].numeric = sink.stats[i].numeric && part.stats[i].numeric;
      }
      sink.max_columns = std::max(sink.max_columns, part.max_columns);
    }
    sink.records = records;
    sink.rows_len = rows_len;
    pending = Pending{round, sink.records, sink.max_columns, read_to - (buf.size() - end)};
    cur ^= 1;
    // The first round (the table's first screen) and the last are written at once.
    if (first_round || read_to == size) {
      if (auto r = write_pending(); !r) return std::unexpected(r.error());
      if (auto r = publish_pending(); !r) return std::unexpected(r.error());
    }
    buf.erase(0, end);
    first_round = false;
  }
  if (pending) {
    if (auto r = write_pending(); !r) return std::unexpected(r.error());
    if (auto r = publish_pending(); !r) return std::unexpected(r.error());
  }
  return buf.empty();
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
  bool indexed = false;
  if ((enc == TextEncoding::Utf8 || enc == TextEncoding::Utf8Bom) &&
      snap->fileBytes >= g_parallel_from.load()) {
    auto r = index_in_parallel(s, sink, fd, snap->fileBytes);
    if (!r) return std::unexpected(r.error());
    indexed = *r;
    if (!indexed) {
      if (auto again = sink.restart(); !again) return again;
    }
  }
  // Plain UTF-8 also loses a leading UTF-8 mark.
  TextStreamDecoder decoder(enc == TextEncoding::Utf8 ? TextEncoding::Utf8Bom : enc, true);
  CsvRecordScanner scanner(s.delimiter);
  std::vector<char> input(65536);
  std::string text;
  text.reserve(262144);
  std::uint64_t consumed = 0;
  for (; !indexed;) {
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

void set_csv_index_tuning(const CsvIndexTuning& tuning) {
  g_parallel_from.store(tuning.parallel_from);
  g_index_head.store(std::max<std::size_t>(tuning.head, 1));
  g_index_piece.store(std::max<std::size_t>(tuning.piece, 1));
}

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
