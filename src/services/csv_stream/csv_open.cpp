// Opening a CSV stream: the source's version, encoding and delimiter, the session folder and
// its lease, the registration within the session budget, and the start of the index task.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/utf8.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "services/csv_stream/csv_index.hpp"
#include "text/encoding.hpp"
#include "text/stream_decoder.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on the early returns of open_csv_session; -1 means there is nothing to
// close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

AppError internal(std::string m) {
  return app_error(AppErrorKind::Internal, std::move(m));
}

// One read, retried while a signal interrupts it. The count may be smaller than n, and 0 means end
// of file, so a caller that needs a full buffer has to loop.
AppResult<std::size_t> read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(csv_io_error(errno));
    return static_cast<std::size_t>(r);
  }
}

// Accepts exactly one UTF-8 character: the sequence at byte 0 must span the whole text, so "ab"
// (length 1 of 2) is refused, as are a sequence length of 0, the quote, line ends and NUL.
AppResult<char32_t> delimiter_from_text(const std::string& text) {
  if (text.empty()) return std::unexpected(internal("CSV delimiter is empty"));
  const std::size_t len = utf8_sequence(text, 0);
  if (len == 0 || len != text.size() || text == "\"" || text == "\n" || text == "\r" ||
      text == std::string_view("\0", 1))
    return std::unexpected(internal("CSV delimiter must be one non-quote, non-newline character"));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // The lead byte supplies its low bits and each following byte six more: C2 A7 becomes 2 << 6 |
  // 0x27 = 0xA7. The indexing relies on the length check above.
  char32_t c = len == 1   ? p[0]
               : len == 2 ? (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)
               : len == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                          : (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
                                (p[3] & 0x3Fu);
  return c;
}

}  // namespace

// Counts the candidates outside quotes until the first line end. Counts and quote state live
// outside the read loop, so a record may span several chunks. Reading starts at the descriptor's
// current position, which is why the caller rewinds first.
AppResult<char32_t> detect_csv_delimiter(int fd, TextEncoding enc) {
  static constexpr char32_t kCandidates[] = {U',', U';', U'\t', U'|'};
  TextStreamDecoder decoder(enc == TextEncoding::Utf8 ? TextEncoding::Utf8Bom : enc, true);
  std::vector<char> input(65536);
  std::string text;
  std::uint64_t counts[4] = {};
  std::uint64_t total = 0;
  bool in_quotes = false;
  const auto decide = [&]() -> char32_t {
    std::size_t best = 0;
    // The strict comparison keeps the earlier candidate on a tie: "a,b;c" has one of each and
    // gives the comma, while "a;b,c;d" gives the semicolon with 2 against 1.
    for (std::size_t k = 1; k < 4; ++k)
      if (counts[k] > counts[best]) best = k;
    return kCandidates[best];
  };
  for (;;) {
    auto n = read_some(fd, input.data(), input.size());
    if (!n) return std::unexpected(n.error());
    text.clear();
    const bool ok = decoder.feed({input.data(), *n}, *n == 0, text);
    for (char ch : text) {
      // The total runs over all chunks, so a quote left open at the start of a huge file ends here
      // instead of decoding the file to its end.
      if (++total > kCsvRecordBytes)
        return std::unexpected(app_error(
            AppErrorKind::Invalid,
            fmt::format(
                "CSV first logical record exceeds {} decoded bytes during delimiter detection",
                kCsvRecordBytes)));
      // A doubled quote inside a field flips the state twice and leaves it as it was, so escaped
      // quotes need no look-ahead.
      if (ch == '"') {
        in_quotes = !in_quotes;
      } else if (in_quotes) {
        continue;
      } else if (ch == '\n' || ch == '\r') {
        return decide();
      } else if (ch == ',') {
        ++counts[0];
      } else if (ch == ';') {
        ++counts[1];
      } else if (ch == '\t') {
        ++counts[2];
      } else if (ch == '|') {
        ++counts[3];
      }
    }
    // Tested after the scan, so a record that ends in the text decoded so far still yields its
    // delimiter even when this chunk also holds bad bytes.
    if (!ok)
      return std::unexpected(
          app_error(AppErrorKind::Invalid,
                    fmt::format("CSV invalid {} byte sequence during delimiter detection",
                                encoding_variant_name(enc))));
    // A file without a line end is one record and is decided here; an empty file has zero counts
    // and gets the comma.
    if (*n == 0) {
      if (in_quotes)
        return std::unexpected(
            internal("CSV unterminated quoted field during delimiter detection"));
      return decide();
    }
  }
}

// Resources are taken in an order that makes failure simple: everything about the source is
// settled before a folder exists, and once the session object owns lease and folder, dropping it
// is the whole cleanup.
AppResult<CsvSessionStatus> open_csv_session(std::string_view path,
                                             const std::optional<std::string>& delimiter,
                                             std::optional<TextEncoding> encoding,
                                             const CsvJobRunner& run) {
  char resolved[PATH_MAX];
  if (!::realpath(std::string(path).c_str(), resolved)) return std::unexpected(csv_io_error(errno));
  const fs::path source(resolved);
  auto version = open_csv_source(source);
  if (!version) return std::unexpected(version.error());

  Fd src;
  // With O_NONBLOCK, opening a FIFO for reading returns at once instead of waiting for a writer.
  src.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (src.fd < 0) return std::unexpected(csv_io_error(errno));
  std::string head(65536, '\0');
  std::size_t got = 0;
  // Reads can be short, so the sample is filled until it holds 64 KiB or the file ends.
  while (got < head.size()) {
    auto n = read_some(src.fd, head.data() + got, head.size() - got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  // Only a full sample can have been cut. If it ends with 2 bytes of a 3-byte character, those 2
  // are dropped, provided the bytes before them are valid UTF-8; otherwise the sample stays as
  // read.
  if (got == 65536) {
    // A character cut by the end of the sample must not make valid UTF-8 look invalid.
    const std::size_t whole = utf8_complete_prefix(head);
    if (whole < head.size() && utf8_first_invalid(std::string_view(head).substr(0, whole)) >= whole)
      head.resize(whole);
  }
  const TextEncoding enc = encoding ? *encoding : detect_text_encoding(head).encoding;

  char32_t delim = U',';
  if (delimiter) {
    auto d = delimiter_from_text(*delimiter);
    if (!d) return std::unexpected(d.error());
    delim = *d;
  } else {
    // The sample moved the file position, and detection has to see the first record from its first
    // byte.
    if (::lseek(src.fd, 0, SEEK_SET) < 0) return std::unexpected(csv_io_error(errno));
    auto d = detect_csv_delimiter(src.fd, enc);
    if (!d) return std::unexpected(d.error());
    delim = *d;
  }
  struct stat st {};
  if (::fstat(src.fd, &st) != 0) return std::unexpected(csv_io_error(errno));
  const auto file_bytes = static_cast<std::uint64_t>(st.st_size);

  sweep_stale_csv_folders_once();
  const std::string id = format_uuid();
  auto folder = create_session_folder(csv_temp_dir(), id);
  if (!folder) return std::unexpected(folder.error());
  auto lease = open_lease(*folder / kCsvLeaseName, true);
  // No session owns the folder yet, so this path must remove it itself.
  if (!lease) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return std::unexpected(csv_io_error(lease.error()));
  }

  auto session = std::make_shared<CsvSession>();
  session->lease = *lease;
  session->source_path = source;
  session->folder = *folder;
  session->delimiter = delim;
  // Stamped before registration, because an eviction by another thread compares this value as soon
  // as the session is in the map.
  session->last_used.store(csv_use_stamp());
  if (auto state = lock_csv_state(*session)) {
    CsvSessionStatus& s = (*state)->status;
    s.sessionId = id;
    s.version = *version;
    s.encoding = enc;
    s.fileBytes = file_bytes;
    s.operation = "index";
  }
  ::close(src.fd);
  // Keeps Fd from closing the number a second time, when it might already belong to a file opened
  // by another thread.
  src.fd = -1;
  // Taken before the index task starts, so the returned status shows the operation "index" and
  // none of the task's progress.
  auto status = snapshot_session_status(*session);
  if (!status) return std::unexpected(status.error());  // the release removes the folder

  // Declared outside the locked block so that closing the lease and deleting the folder happen
  // after the registry is unlocked.
  CsvSessionRef victim;
  {
    auto reg = csv_registry().lock();
    if (!reg) return std::unexpected(reg.error());
    CsvRegistryMap& map = **reg;
    if (map.size() >= kCsvMaxSessions) {
      auto best = map.end();
      for (auto it = map.begin(); it != map.end(); ++it) {
        const CsvSession& c = *it->second;
        // A use count of 1 means the map is the sole holder. With stamps 12, 7 and 9, and 7 busy,
        // the session stamped 9 is evicted.
        if (c.busy.load() || it->second.use_count() != 1) continue;
        if (best == map.end() || c.last_used.load() < best->second->last_used.load()) best = it;
      }
      if (best == map.end())
        return std::unexpected(
            internal("CSV session budget reached (4 active sessions); close another CSV"));
      victim = std::move(best->second);
      map.erase(best);
    }
    map.emplace(id, session);
  }
  if (victim) {
    victim->closed.store(true);
    victim->cancel_count.fetch_add(1);
    victim.reset();  // the last holder: lease closed, folder removed
  }
  // The captured reference keeps the session alive for the worker and its use count above 1, so
  // eviction passes over it while the job exists.
  run([session] { csv_index_task(session); });
  return status;
}

}  // namespace kl
