/*
 * Scans a CSV file once into its header, its record count and the byte offset of every 1,000th
 * record, then answers page reads by seeking to the last offset at or before the wanted record.
 * UTF-16 files are decoded whole into rows; other files are split as bytes, on several threads or
 * on one. All paths skip blank records, and they must number the rest alike, because a page read
 * counts on from a checkpoint. Finished scans are shared as constants through a bounded cache, so
 * file reading happens outside its lock. Rows can be read after the document has been scanned.
 */
#include "reader/engine/csv/csv_engine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/app_error.hpp"
#include "base/on_threads.hpp"
#include "base/utf8.hpp"
#include "reader/engine/text/text_engine.hpp"
#include "text/csv_records.hpp"
#include "text/web_encoding.hpp"

namespace kl {
namespace {

// Closes its descriptor at the end of the scope, so the early error returns need no close of their
// own. It is handed on by reference, since a copy would close the same descriptor a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

ReaderError generic_msg(std::string_view what, std::string_view why) {
  return reader_error_generic(fmt::format("{}：{}", what, why));
}

// Nanoseconds since the epoch: 5 s and 7 ns give 5,000,000,007. The scan and the cache check both
// use this form, so their values compare exactly.
std::int64_t mtime_ns(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Opens a regular file for reading; a permission refusal is permission_denied_error.
ReaderResult<void> open_regular(const std::string& path, Fd& f) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; with it the open returns and the
  // type check below refuses the file.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) {
    // Saved first, since later calls may overwrite errno.
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      return std::unexpected(permission_denied_error(path));
    }
    return std::unexpected(generic_msg("打开失败", os_error_words(err)));
  }
  struct stat st {};
  // The type is asked of the descriptor, not the path, so the file checked is the file read even
  // if the path was replaced in between.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(generic_msg("打开失败", "不是普通文件"));
  }
  return {};
}

// Reads up to n bytes (fewer only at the end of the file); -1 on a read failure.
ssize_t read_full(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // One read may return less than asked for, so the loop goes on until the buffer is full or a
    // read returns 0. A signal that interrupts the call is no failure.
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Cuts decoded text at the line feeds outside quotes. Every quote flips the state, so a doubled
// quote inside a field flips it twice and changes nothing. The line feed in a,"x(LF)y" therefore
// stays within its record, and a quote that is never closed makes the rest of the text one record.
std::vector<std::vector<std::string>> utf16_rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  bool quoted = false;
  std::size_t start = 0;
  auto end_record = [&](std::size_t end) {
    std::string_view rec = text.substr(start, end - start);
    // A record of white space alone gets no row and no number, as blank records do in the byte
    // scans.
    if (!trim_utf8_white_space(rec).empty()) {
      while (rec.ends_with('\r')) rec.remove_suffix(1);
      rows.push_back(parse_csv_row(rec));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '\n' && !quoted) {
      end_record(i);
      start = i + 1;
    }
  }
  // The last record may lack a line feed. Text that ends in one has start equal to its size and
  // yields nothing more here.
  if (start < text.size()) end_record(text.size());
  return rows;
}

// A record past the bound inside an open quote points at a stray quote; without one it is a
// single line longer than the bound.
std::string scan_too_long(const CsvRecordSplitter& splitter) {
  return fmt::format("扫描失败：第 {} 字节起的记录超过 64 MB（{}）", splitter.overflow_offset(),
                     splitter.overflow_in_quotes() ? "引号可能未配对" : "单行过长，其中没有换行");
}

// Reads up to n bytes at `at` (fewer only at the end of the file); -1 on a read failure.
ssize_t pread_full(int fd, char* buf, std::size_t n, std::uint64_t at) {
  // pread leaves the descriptor's own position alone, so several threads can read different pieces
  // through one descriptor at the same time.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Counts the non-blank records from the current position of `fd` on: a checkpoint before
// every 1,000th, the first one's bytes kept as the header.
ReaderResult<void> scan_records(int fd, std::uint64_t max_record, CsvScan& scan,
                                std::string& header) {
  // Offsets are counted from bom_len, so the caller must have moved the descriptor there first;
  // otherwise the checkpoints would point at wrong bytes.
  CsvRecordSplitter splitter(scan.bom_len, max_record);
  splitter.set_keep(true);  // until the header is seen
  std::uint64_t n = 0;
  std::uint64_t until_checkpoint = 0;  // records before the next checkpoint
  auto sink = [&](const CsvRecordView& r) {
    if (r.blank) return true;
    // Starting from 0 makes record 0 a checkpoint; the counter is then set to 999 and reaches 0
    // again at record 1,000. The decrement that wraps below zero is overwritten at once.
    if (until_checkpoint-- == 0) {
      scan.checkpoints.emplace_back(n, r.line_start);
      until_checkpoint = kCsvCheckpointEvery - 1;
    }
    if (n == 0) {
      header.assign(r.bytes);
      splitter.set_keep(false);
    }
    ++n;
    return true;
  };
  std::string block(kCsvBlock, '\0');
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(generic_msg("扫描失败", os_error_words(errno)));
    if (got == 0) break;
    if (!splitter.feed(std::string_view(block.data(), static_cast<std::size_t>(got)), sink)) break;
  }
  // Delivers a last record that has no line feed. The overflow test comes after it, so it covers
  // feed and finish alike.
  if (!splitter.overflow()) splitter.finish(sink);
  if (splitter.overflow()) {
    return std::unexpected(reader_error_generic(scan_too_long(splitter)));
  }
  scan.total_rows = n;
  return {};
}

// What splitting one piece from its true quote state at the start tells.
struct CsvPiece {
  // Kept per piece because errno belongs to the thread that made the call, and the joining thread
  // has to report it.
  int read_errno = 0;
  // The file ended before the size taken at the start of the scan.
  bool short_read = false;
  bool has_end = false;            // a record ends inside the piece
  bool head_nonblank = false;      // the bytes before that first end (all of them without one)
  std::uint64_t head_end = 0;      // stream offset of the line feed ending it
  std::vector<std::uint32_t> starts;  // non-blank records wholly inside, from the piece start
  std::uint64_t longest = 0;       // the longest record wholly inside, line feed excluded
  // With no record end in the piece this says nothing about where the record began; the join then
  // keeps its own start.
  std::uint64_t tail_start = 0;    // the record open at the piece end
  bool tail_nonblank = false;
};

// Splits one piece, read whole into memory, from its true quote state at the start.
void split_piece(std::uint64_t at, std::string_view data, bool in_quotes, CsvPiece& out) {
  // No bound applies here, since a piece sees just part of a record that crosses its edges. The
  // lengths are reported instead, and the join checks them.
  CsvRecordSplitter splitter(at, ~std::uint64_t{0});
  splitter.set_in_quotes(in_quotes);
  bool head = true;
  std::optional<std::uint64_t> prev;  // start of the last record delivered, when interior
  // A record's end is known once the next one starts: its line feed is the byte before. For a
  // piece at 100 holding ab(LF)cd(LF)ef, the second record starts at 103, so head_end is 102. The
  // open record starts at 106, so cd has length 106 - 1 - 103 = 2, starts holds 3 and tail_start
  // is 106.
  auto close_prev = [&](std::uint64_t next_start) {
    if (head) {
      out.has_end = true;
      out.head_end = next_start - 1;
      head = false;
    } else if (prev) {
      out.longest = std::max(out.longest, next_start - 1 - *prev);
    }
  };
  bool first = true;
  auto sink = [&](const CsvRecordView& r) {
    // The first record delivered may have begun in an earlier piece, so its start is left to the
    // join and just its blankness is noted.
    if (first) {
      out.head_nonblank = !r.blank;
      first = false;
      return true;
    }
    close_prev(r.line_start);
    prev = r.line_start;
    if (!r.blank) out.starts.push_back(static_cast<std::uint32_t>(r.line_start - at));
    return true;
  };
  splitter.feed(data, sink);
  // The last complete record has no successor in the sink, so the start of the open record closes
  // it.
  if (!first) close_prev(splitter.open_record_start());
  out.tail_start = splitter.open_record_start();
  out.tail_nonblank = splitter.open_record_nonblank();
  // No record ended here: the whole piece is the middle of one record, and the head and the tail
  // are the same bytes.
  if (first) out.head_nonblank = out.tail_nonblank;
}

// The parallel scan; false (nothing decided) when the file must be scanned on one thread:
// a record past the bound, or a file that changed size under the scan. A group of pieces
// (four per thread, so that a thread held up elsewhere delays little) at a time: each is read once, its quotes counted, and once the quote
// state at every piece start of the group is known, split from memory.
ReaderResult<bool> scan_records_parallel(int fd, std::uint64_t size, unsigned threads,
                                         const CsvScanTuning& tuning, CsvScan& scan,
                                         std::string& header) {
  const std::uint64_t base = scan.bom_len;
  const std::uint64_t piece = tuning.piece;
  // Rounds up so that a shorter last piece is counted: a body of 1,000 bytes in pieces of 256
  // gives (1000 + 255) / 256 = 4 pieces, the last one 232 bytes long.
  const std::size_t pieces = static_cast<std::size_t>((size - base + piece - 1) / piece);
  const auto piece_at = [&](std::size_t k) { return base + k * piece; };
  const auto piece_len = [&](std::size_t k) { return std::min(piece, size - piece_at(k)); };

  // This also bounds the memory: 8 threads with pieces of 256 KB hold 32 pieces, or 8 MB, at a
  // time.
  const std::size_t group = std::size_t{threads} * 4;
  ThreadCrew crew(threads);
  std::vector<CsvPiece> parts(group);
  std::vector<std::string> data(group);
  // Bytes rather than vector<bool>, whose packed bits would make threads that write neighbouring
  // entries race.
  std::vector<std::uint8_t> odd(group), quoted(group);
  // The record still open where the join has got to, and whether it has shown anything but blanks.
  // Both carry over from piece to piece and from group to group, since a record may span several.
  std::uint64_t open_start = base;
  bool open_nonblank = false;
  std::uint64_t n = 0;
  std::optional<std::uint64_t> header_start;
  // Must be called in file order, as n is the record's number: records 0, 1,000, 2,000 and so on
  // become checkpoints, as in scan_records.
  const auto deliver = [&](std::uint64_t start) {
    if (n % kCsvCheckpointEvery == 0) scan.checkpoints.emplace_back(n, start);
    if (n == 0) header_start = start;
    ++n;
  };
  bool in_quotes = false;
  for (std::size_t first = 0; first < pieces; first += group) {
    const std::size_t count = std::min(group, pieces - first);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::uint32_t> keep = std::move(parts[i].starts);  // its room is reused
      keep.clear();
      // The slots serve group after group, so flags left from the last one must be cleared before
      // the workers set new ones.
      parts[i] = CsvPiece{};
      parts[i].starts = std::move(keep);
    }
    crew.run(count, [&](std::size_t i, unsigned) {
      const std::uint64_t len = piece_len(first + i);
      data[i].resize(static_cast<std::size_t>(len));
      const ssize_t got = pread_full(fd, data[i].data(), data[i].size(), piece_at(first + i));
      if (got < 0) {
        // A failure must leave a nonzero value, or the join would take the piece as read; hence
        // EIO when errno is 0.
        parts[i].read_errno = errno ? errno : EIO;
      } else if (static_cast<std::uint64_t>(got) < len) {
        parts[i].short_read = true;
      } else {
        odd[i] = csv_detail::odd_quotes(data[i].data(), data[i].size());
      }
    });
    // Runs on one thread between the two parallel passes, because each piece's state depends on
    // all the quotes before it. With odd counts of 1, 0, 1 the pieces start as 0, 1, 1 and the
    // state after them is 0 again.
    for (std::size_t i = 0; i < count; ++i) {
      const CsvPiece& p = parts[i];
      if (p.read_errno) return std::unexpected(generic_msg("扫描失败", os_error_words(p.read_errno)));
      if (p.short_read) return false;
      quoted[i] = in_quotes;
      in_quotes ^= odd[i] != 0;
    }
    crew.run(count, [&](std::size_t i, unsigned) {
      split_piece(piece_at(first + i), data[i], quoted[i] != 0, parts[i]);
    });
    for (std::size_t i = 0; i < count; ++i) {
      const CsvPiece& p = parts[i];
      if (p.longest > tuning.max_record) return false;
      const std::uint64_t at = piece_at(first + i);
      if (p.has_end) {
        // A record that crosses pieces is measured here, from its true start to its line feed.
        if (p.head_end - open_start > tuning.max_record) return false;
        // The open record ends in this piece. It counts if any part of it, before or within the
        // piece, was not blank, and it must be delivered before the records that start later.
        if (open_nonblank || p.head_nonblank) deliver(open_start);
        for (std::uint32_t s : p.starts) deliver(at + s);
        open_start = p.tail_start;
        open_nonblank = p.tail_nonblank;
      } else {
        open_nonblank = open_nonblank || p.head_nonblank;
      }
      // The open record is already past the bound without having ended, so the parallel scan gives
      // up now instead of reading on to the end of the file.
      if (at + piece_len(first + i) - open_start > tuning.max_record) return false;
    }
  }
  // Frees the group's buffers before the header is read.
  data = {};
  parts = {};
  // The file ended without a line feed after its last record.
  if (size > open_start && open_nonblank) deliver(open_start);
  scan.total_rows = n;
  if (header_start) {
    // The header again, from its start: a record within the bound.
    CsvRecordSplitter splitter(*header_start);
    splitter.set_keep(true);
    bool got_it = false;
    // Returning false stops the splitter after the first record, which is the header since reading
    // starts at header_start.
    auto sink = [&](const CsvRecordView& r) {
      header.assign(r.bytes);
      got_it = true;
      return false;
    };
    std::string buf(kCsvBlock, '\0');
    for (std::uint64_t at = *header_start; !got_it && at < size;) {
      const ssize_t got = pread_full(fd, buf.data(), buf.size(), at);
      if (got < 0) return std::unexpected(generic_msg("扫描失败", os_error_words(errno)));
      if (got == 0) break;
      splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(got)), sink);
      at += static_cast<std::uint64_t>(got);
    }
    // The header is the whole rest of the file and has no line feed.
    if (!got_it) splitter.finish(sink);
  }
  return true;
}

}  // namespace

std::string csv_decode_record(std::string_view record, std::string_view encoding) {
  return decode_web_bom(record, encoding).text;
}

// Skips first, then fills the page, and refuses the record after that. With skip 1 and page_size
// 2, record A is passed over, B and C become rows, and D returns false, which ends the read.
bool csv_line_callback(CsvPageState& state, std::string_view record) {
  if (state.skip > 0) {
    --state.skip;
    return true;
  }
  if (state.rows.size() < state.page_size) {
    std::string text = csv_decode_record(record, state.encoding);
    while (text.ends_with('\r')) text.pop_back();
    state.rows.push_back(parse_csv_row(text));
    return true;
  }
  return false;
}

ReaderResult<CsvScan> csv_scan_file(const FileRef& file) { return csv_scan_file(file, {}); }

ReaderResult<CsvScan> csv_scan_file(const FileRef& file, const CsvScanTuning& tuning) {
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    return std::unexpected(not_found_error(file.path));
  }
  if (file.size > kCsvRefuseAbove) {
    return std::unexpected(reader_error_generic(
        fmt::format("文件过大（{} GB），超出只读预览上限（2 GB）", file.size / 1'073'741'824ULL)));
  }
  // A FIFO, socket or device would block or never end: refused before it is opened.
  if (!S_ISREG(st.st_mode)) return std::unexpected(generic_msg("打开失败", "不是普通文件"));
  Fd f;
  if (auto opened = open_regular(file.path, f); !opened) return std::unexpected(opened.error());

  CsvScan scan;
  scan.path = file.path;
  std::string sniff(kCsvSniffWindow, '\0');
  // A failed read leaves the sniff empty, and the detector then decides on no bytes.
  const ssize_t sniffed = read_full(f.fd, sniff.data(), sniff.size());
  sniff.resize(sniffed < 0 ? 0 : static_cast<std::size_t>(sniffed));
  if (sniff.starts_with("\xEF\xBB\xBF")) {
    scan.encoding_name = "UTF-8";
    scan.bom_len = 3;
  } else if (sniff.starts_with("\xFF\xFE")) {
    scan.encoding_name = "UTF-16LE";
    scan.bom_len = 2;
  } else if (sniff.starts_with("\xFE\xFF")) {
    scan.encoding_name = "UTF-16BE";
    scan.bom_len = 2;
  } else {
    // The text engine's and the workspace's detector: UTF-16 without a mark is told by its
    // zero bytes and read as UTF-16.
    scan.encoding_name = detect_web_encoding(sniff);
  }
  scan.encoding = scan.encoding_name;
  sniff = std::string();

  // Size and modification time are taken before the records are read. If the file changes during
  // the scan, they no longer match a later stat, and csv_scan scans it again.
  struct stat fst {};
  const std::uint64_t size = ::fstat(f.fd, &fst) == 0 ? std::uint64_t(fst.st_size) : file.size;
  scan.file_size = std::uint64_t(fst.st_size);
  scan.file_mtime_ns = mtime_ns(fst);

  // A UTF-16 line feed takes two bytes, so the byte splitter and its checkpoints do not fit. The
  // file is decoded whole and its rows kept, hence the much lower size limit.
  if (scan.encoding == "UTF-16LE" || scan.encoding == "UTF-16BE") {
    if (::lseek(f.fd, static_cast<off_t>(scan.bom_len), SEEK_SET) < 0) {
      return std::unexpected(generic_msg("定位失败", os_error_words(errno)));
    }
    if (size > kCsvUtf16Limit) {
      return std::unexpected(reader_error_generic(
          fmt::format("UTF-16 编码的 CSV 过大（{} MB），超出预览上限", size / 1'048'576ULL)));
    }
    std::string bytes(size > scan.bom_len ? size - scan.bom_len : 0, '\0');
    const ssize_t got = read_full(f.fd, bytes.data(), bytes.size());
    if (got < 0) return std::unexpected(generic_msg("读取失败", os_error_words(errno)));
    bytes.resize(static_cast<std::size_t>(got));
    std::string text;
    utf16_decode_append(bytes, scan.encoding == "UTF-16BE", text);
    bytes = std::string();
    auto rows = utf16_rows(text);
    // The header stays in rows as record 0, so record numbers mean the same as in the byte scans.
    if (!rows.empty()) scan.columns = rows.front();
    scan.total_rows = rows.size();
    scan.rows = std::move(rows);
    return scan;
  }

  const std::uint64_t body = size > scan.bom_len ? size - scan.bom_len : 0;
  const unsigned threads = tuning.threads
                               ? tuning.threads
                               : core_threads();
  bool scanned = false;
  std::string header;
  // A piece size that is not a nonzero multiple of 64 sends the file to the single thread,
  // whatever its size.
  if (threads > 1 && body >= tuning.parallel_from && tuning.piece >= 64 && tuning.piece % 64 == 0) {
    auto r = scan_records_parallel(f.fd, size, threads, tuning, scan, header);
    if (!r) return std::unexpected(std::move(r.error()));
    scanned = *r;
  }
  if (!scanned) {
    // Sniffing moved the descriptor's position, so it is set back to the first byte after the
    // mark. A parallel scan that gave up may have left checkpoints behind, and they would double
    // those of this scan.
    if (::lseek(f.fd, static_cast<off_t>(scan.bom_len), SEEK_SET) < 0) {
      return std::unexpected(generic_msg("定位失败", os_error_words(errno)));
    }
    scan.checkpoints.clear();
    header.clear();
    if (auto r = scan_records(f.fd, tuning.max_record, scan, header); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (scan.total_rows > 0) {
    std::string text = csv_decode_record(header, scan.encoding);
    while (text.ends_with('\r')) text.pop_back();
    scan.columns = parse_csv_row(text);
  }
  return scan;
}

ReaderResult<DocMeta> CsvEngine::open_file_ref(const FileRef& file) const {
  return csv_open_file(file);
}

ReaderResult<DocMeta> CsvEngine::open(const DocSource& src) const {
  // Page reads open the path again later, so bytes held in memory cannot be served.
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return csv_open_file(src.file);
}

ReaderResult<RenderedImage> CsvEngine::render_page(const Document&, std::uint32_t, float) const {
  return std::unexpected(refuse_bitmap(kRefuseStructuredText));
}

ReaderResult<RenderedImage> CsvEngine::thumbnail(const Document&, std::uint32_t) const {
  return std::unexpected(refuse_bitmap(kRefuseStructuredText));
}

std::vector<TocEntry> CsvEngine::auto_toc(const Document&) const {
  return {};
}

// The lock covers the lookup but not the scan, so a long scan holds up no other document. Two
// callers may therefore scan the same file at once; the later store replaces the earlier one.
ReaderResult<void> CsvEngine::csv_scan(const FileRef& file, const std::string& doc_id) const {
  {
    struct stat st {};
    std::lock_guard lock(map_mutex_);
    const auto it = map_.find(doc_id);
    if (it != map_.end() && ::stat(file.path.c_str(), &st) == 0 &&
        it->second->file_size == std::uint64_t(st.st_size) &&
        it->second->file_mtime_ns == mtime_ns(st) && it->second->path == file.path) {
      return {};
    }
  }
  auto scan = csv_scan_file(file);
  if (!scan) return std::unexpected(std::move(scan.error()));
  store(doc_id, std::make_shared<const CsvScan>(std::move(*scan)));
  return {};
}

void CsvEngine::store(const std::string& doc_id, std::shared_ptr<const CsvScan> scan) const {
  std::lock_guard map_lock(map_mutex_);
  std::lock_guard queue_lock(queue_mutex_);
  // Taking the id out first keeps it in the queue once, so a scan stored again moves to the back
  // and the queue matches the map. Reads do not reorder it: the 65th document drops the one stored
  // longest ago.
  std::erase(queue_, doc_id);
  map_[doc_id] = std::move(scan);
  queue_.push_back(doc_id);
  while (queue_.size() > kCsvCacheSize) {
    map_.erase(queue_.front());
    queue_.pop_front();
  }
}

std::optional<CsvScan> CsvEngine::cached_scan(const std::string& doc_id) const {
  std::lock_guard lock(map_mutex_);
  const auto it = map_.find(doc_id);
  if (it == map_.end()) return std::nullopt;
  return *it->second;
}

ReaderResult<CsvInfo> CsvEngine::csv_scan_for(const FileRef& file) const {
  const std::string doc_id = doc_id_for_path(file.path);
  if (auto r = csv_scan(file, doc_id); !r) return std::unexpected(std::move(r.error()));
  std::lock_guard lock(map_mutex_);
  const auto it = map_.find(doc_id);
  // The lock was released after csv_scan, so other threads may have pushed this scan out of the
  // cache meanwhile.
  if (it == map_.end()) return std::unexpected(reader_error_generic("扫描结果丢失"));
  return CsvInfo{doc_id, it->second->columns, it->second->total_rows, it->second->encoding_name,
                 file.size};
}

ReaderResult<DocMeta> CsvEngine::csv_open_file(const FileRef& file) const {
  DocMeta meta;
  meta.doc_id = doc_id_for_path(file.path);
  if (auto r = csv_scan(file, meta.doc_id); !r) return std::unexpected(std::move(r.error()));
  if (file.size <= kCsvRefuseAbove) {
    // A text load that fails is not an error here: the document opens without text, and its rows
    // can still be paged.
    if (auto loaded = load_text_file(file)) meta.text = text_content_of(std::move(*loaded));
  }
  meta.file = file;
  meta.engine = EngineKind::Csv;
  meta.kind = DocKind::Text;
  meta.pages = 1;
  meta.title = file.name;
  meta.has_toc = false;
  return meta;
}

ReaderResult<CsvRowPage> CsvEngine::csv_read_rows(const std::string& doc_id, std::uint64_t start,
                                               std::uint32_t page_size) const {
  std::shared_ptr<const CsvScan> scan;
  {
    std::lock_guard lock(map_mutex_);
    const auto it = map_.find(doc_id);
    if (it == map_.end()) return std::unexpected(csv_not_scanned(doc_id));
    // Holding a reference keeps the scan alive if the cache drops it while the file is being read
    // without the lock.
    scan = it->second;
  }
  if (scan->rows) {
    const auto& rows = *scan->rows;
    // Both ends are clamped: of 10 rows, start 8 with page size 5 gives rows 8 and 9 and no more
    // to come, and start 20 gives an empty page.
    const std::size_t from = std::min<std::uint64_t>(start, rows.size());
    const std::size_t to = std::min<std::uint64_t>(from + std::uint64_t(page_size), rows.size());
    return CsvRowPage{from, CsvRows(rows.begin() + from, rows.begin() + to),
                   from + std::uint64_t(page_size) < scan->total_rows, 0};
  }
  // Finds the last checkpoint at or before start: for record 2,500 that is record 2,000, which
  // leaves 500 to skip. Without checkpoints, reading begins after the mark.
  std::uint64_t record = 0, offset = scan->bom_len;
  for (const auto& [r, o] : scan->checkpoints) {
    if (r > start) break;
    record = r;
    offset = o;
  }
  Fd f;
  if (auto opened = open_regular(scan->path, f); !opened) return std::unexpected(opened.error());
  if (::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(generic_msg("定位失败", os_error_words(errno)));
  }
  CsvPageState state{start - record, {}, page_size, scan->encoding};
  CsvRecordSplitter splitter(offset);
  splitter.set_keep(true);
  // Blank records are passed over without using up skip or page room, just as the scan did not
  // number them.
  auto sink = [&](const CsvRecordView& r) { return r.blank || csv_line_callback(state, r.bytes); };
  std::string block(kCsvBlock, '\0');
  bool go_on = true;
  while (go_on) {
    const ssize_t got = ::read(f.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(generic_msg("读取失败", os_error_words(errno)));
    if (got == 0) {
      splitter.finish(sink);
      break;
    }
    go_on = splitter.feed(std::string_view(block.data(), static_cast<std::size_t>(got)), sink);
  }
  if (splitter.overflow()) {
    return std::unexpected(reader_error_generic(scan_too_long(splitter)));
  }
  // Judged by the rows really read: start 2,500 with 100 rows of 2,600 leaves none.
  const bool more = start + state.rows.size() < scan->total_rows;
  return CsvRowPage{start, std::move(state.rows), more, start - record};
}

}  // namespace kl
