// kl_reader_commands_bench cancel PDF WORD      a search cancelled from another thread: the time
//                                               from setting the flag to the search's answer
// kl_reader_commands_bench csv CSV ROW REPEAT    a page of 100 rows at ROW after one scan
// kl_reader_commands_bench media FILE CHUNK_MIB  the whole file read through the media server
//                                               in ranges of CHUNK_MIB over loopback
// kl_reader_commands_bench media-zip ZIP ENTRY CHUNK_MIB
//                                               a media entry streamed out of the archive: the
//                                               whole entry in ranges of CHUNK_MIB, then 1 MiB
//                                               ranges at the middle and at three quarters
//                                               (each a fresh position), with the peak RSS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/csv_paging.hpp"
#include "reader/core/documents.hpp"
#include "services/media_server/media_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Builds the file reference from the path alone: "/tmp/a.tar.gz" gives the name "a.tar.gz" and the
// extension "gz", without its dot. The last two fields are left at 0 and not read from the disk.
kl::FileRef ref(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return kl::FileRef{path, fs::path(path).filename().string(), ext, 0, 0};
}

int cancel(const std::string& pdf, const std::string& word) {
  auto core = kl::builtin_engines(std::shared_ptr<kl::ThumbStore>{});
  // The comma operator prints the message and then yields 1 as the return value; the other error
  // exits below use the same form.
  if (!core) return std::fprintf(stderr, "%s\n", core.error().c_str()), 1;
  auto doc = kl::open_document(**core, ref(pdf));
  if (!doc) return std::fprintf(stderr, "%s\n", doc.error().message.c_str()), 1;
  auto engine = kl::engine_for_document((*core)->engines, *doc);
  std::vector<double> lat;
  for (int run = 0; run < 5; ++run) {
    // Each run needs a new flag, as the one from the run before is already set and would cancel
    // the search at once.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point set_at{};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The time is taken before the store, so the measured delay includes setting the flag. The
      // 300 ms sleep lets the search get under way first.
      set_at = Clock::now();
      flag->store(true);
    });
    const auto started = Clock::now();
    auto r = (*engine)->search(*doc, word, 500, {}, flag);
    // Taken before the join, so that waiting for the other thread is not counted. set_at is read
    // only after the join, which makes the other thread's write visible here.
    const auto ended = Clock::now();
    stopper.join();
    // Negative when the search ends by itself before the flag is set: one that takes 120 ms gives
    // about -180. The printed cancelled value tells the two cases apart.
    const double after = std::chrono::duration<double, std::milli>(ended - set_at).count();
    fmt::print(
        "cancel run {}: searched {:.0f} ms, answered {:.2f} ms after the flag, cancelled={}, "
        "hits={}\n",
        run, std::chrono::duration<double, std::milli>(ended - started).count(), after,
        r && r->cancelled, r ? r->hits.size() : 0);
    lat.push_back(after);
  }
  // With five runs sorted in ascending order, index 2 is the median and index 4 the worst.
  std::sort(lat.begin(), lat.end());
  fmt::print("cancel: median {:.2f} ms, worst {:.2f} ms from the flag to the answer\n", lat[2],
             lat[4]);
  return 0;
}

int csv(const std::string& path, std::uint64_t row, int repeat) {
  auto core = kl::builtin_engines(std::shared_ptr<kl::ThumbStore>{});
  if (!core) return 1;
  const auto* pager = kl::find_capability<kl::CsvPaging>(**core);
  auto t = Clock::now();
  // The scan comes first because it supplies the doc_id that the page reads below need. It is
  // timed apart from them.
  auto info = pager->csv_scan_for(ref(path));
  if (!info) return std::fprintf(stderr, "%s\n", info.error().message.c_str()), 1;
  fmt::print("csv scan: {} records in {:.0f} ms\n", info->total_rows, ms_since(t));
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    t = Clock::now();
    auto page = pager->csv_read_rows(info->doc_id, row, 100);
    // The time is stored before the checks and the printing, so neither counts towards the page
    // read.
    ms.push_back(ms_since(t));
    if (!page || page->rows.empty()) return std::fprintf(stderr, "no page\n"), 1;
    if (i == 0)
      fmt::print("csv page at {}: first field {}, passed over {} records\n", row, page->rows[0][0],
                 page->skipped);
  }
  std::sort(ms.begin(), ms.end());
  // The first read is included with the repeats. For an even count the median is the upper middle:
  // of 4 reads, the third fastest.
  fmt::print("csv page at {}: median {:.2f} ms, worst {:.2f} ms over {} reads\n", row,
             ms[ms.size() / 2], ms.back(), ms.size());
  return 0;
}

// Reads `len` bytes of the answer to one ranged GET; the connection is closed after it.
std::uint64_t ranged_get(std::uint16_t port, const std::string& path, std::uint64_t from,
                         std::uint64_t to, std::vector<char>& buf) {
  // Each range opens a connection of its own, so the cost of connecting is part of the measured
  // throughput.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  // Both ends of an HTTP range are inclusive: bytes=0-1048575 asks for exactly 1 MiB.
  const std::string req = fmt::format(
      "GET {} HTTP/1.0\r\nHost: 127.0.0.1\r\nRange: bytes={}-{}\r\n\r\n", path, from, to);
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::uint64_t total = 0;
  // The loop ends when the server closes the connection, or on an error. Each recv overwrites buf,
  // as only the count matters; the total includes the status line and headers, so it is somewhat
  // larger than the range.
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += std::uint64_t(n);
  ::close(fd);
  return total;
}

int media(const std::string& path, std::uint64_t chunk_mib) {
  auto core = kl::builtin_engines(std::shared_ptr<kl::ThumbStore>{});
  if (!core) return 1;
  auto doc = kl::open_document(**core, ref(path));
  if (!doc) return std::fprintf(stderr, "%s\n", doc.error().message.c_str()), 1;
  auto server = kl::MediaServer::start(*core);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  const std::string url = (*server)->url_for(doc->doc_id);
  // Cutting the origin off the front of the URL leaves the path that the request line needs.
  const std::string p = url.substr((*server)->origin().size());
  // Shifting by 20 turns MiB into bytes. CHUNK_MIB has to be at least 1, because the loop below
  // advances by chunk.
  const std::uint64_t size = fs::file_size(path), chunk = chunk_mib << 20;
  std::vector<char> buf(1 << 20);
  for (int run = 0; run < 3; ++run) {
    const auto t = Clock::now();
    std::uint64_t got = 0;
    // A 10 MiB file in 4 MiB chunks gives 0-4194303, 4194304-8388607 and 8388608-10485759. The min
    // shortens the last range to the file's end, and the -1 makes the end inclusive.
    for (std::uint64_t off = 0; off < size; off += chunk)
      got += ranged_get((*server)->port(), p, off, std::min(size, off + chunk) - 1, buf);
    // The rate is in decimal gigabytes, while the sizes printed next to it are in MiB.
    const double s = ms_since(t) / 1000;
    fmt::print("media run {}: {} MiB in {:.3f} s = {:.2f} GB/s ({} MiB ranges)\n", run, size >> 20,
               s, double(got) / s / 1e9, chunk_mib);
  }
  return 0;
}

long peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process and does not
  // fall, so a later figure includes the peaks of earlier steps.
  return u.ru_maxrss / 1024;
}

int media_zip(const std::string& zip, const std::string& entry, std::uint64_t chunk_mib) {
  auto core = kl::builtin_engines(std::shared_ptr<kl::ThumbStore>{});
  if (!core) return 1;
  // Printed before the archive is opened, as the baseline for the later peaks.
  fmt::print("media-zip: peak RSS before opening {} MiB\n", peak_rss_mib());
  auto doc = kl::open_archive_entry_path(**core, zip, entry);
  if (!doc) return std::fprintf(stderr, "%s\n", doc.error().message.c_str()), 1;
  auto server = kl::MediaServer::start(*core);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  const std::string p = (*server)->url_for(doc->doc_id).substr((*server)->origin().size());
  // The entry is not a file of its own on the disk, so its size comes from the opened document and
  // not from file_size as in media.
  const std::uint64_t size = doc->meta.file.size, chunk = chunk_mib << 20;
  std::vector<char> buf(1 << 20);
  for (int run = 0; run < 2; ++run) {
    const auto t = Clock::now();
    std::uint64_t got = 0;
    for (std::uint64_t off = 0; off < size; off += chunk)
      got += ranged_get((*server)->port(), p, off, std::min(size, off + chunk) - 1, buf);
    const double s = ms_since(t) / 1000;
    fmt::print(
        "media-zip run {}: {} MiB in {:.3f} s = {:.2f} GB/s ({} MiB ranges), peak RSS {} MiB\n",
        run, size >> 20, s, double(got) / s / 1e9, chunk_mib, peak_rss_mib());
  }
  // For a 100 MiB entry these are the offsets 50 MiB and 75 MiB. They run after the full passes,
  // so their peak RSS shows only growth beyond those.
  for (std::uint64_t at : {size / 2, size / 4 * 3}) {
    const auto t = Clock::now();
    // The min keeps the range inside an entry that has less than 1 MiB left after the offset.
    const auto got = ranged_get((*server)->port(), p, at, std::min(size, at + (1 << 20)) - 1, buf);
    fmt::print("media-zip: 1 MiB at {} MiB: {} bytes in {:.1f} ms, peak RSS {} MiB\n", at >> 20,
               got, ms_since(t), peak_rss_mib());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, so a[0] is the mode and the sizes checked below count the mode
  // and its arguments.
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "cancel") return cancel(a[1], a[2]);
  if (a.size() == 4 && a[0] == "csv") return csv(a[1], std::stoull(a[2]), std::stoi(a[3]));
  if (a.size() == 3 && a[0] == "media") return media(a[1], std::stoull(a[2]));
  if (a.size() == 4 && a[0] == "media-zip") return media_zip(a[1], a[2], std::stoull(a[3]));
  std::fprintf(stderr, "usage: see the head of reader_commands_bench.cpp\n");
  return 2;
}
