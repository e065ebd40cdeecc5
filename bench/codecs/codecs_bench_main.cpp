// kl_codecs_bench MODE FILE
//   utf8     read FILE in 1 MiB blocks and validate it as UTF-8; prints the in-memory rate too
//   gb18030  decode FILE as gb18030 in 1 MiB blocks (the text is produced and dropped)
//   csv      scan FILE as the CSV engine does (records, checkpoints, header), on every core
//   csv1     the same scan on one thread
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "reader/core/paths.hpp"
#include "reader/engine/csv/csv_engine.hpp"
#include "text/gb18030.hpp"
#include "text/utf8_validate.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Exit code 0 means valid, 1 invalid and 2 a failed read. Bytes of a character cut by the block's
// end move to the front of the next block, so each validated piece ends on a character boundary.
int run_utf8(int fd) {
  std::string block(1 << 20, '\0');
  std::string carry;
  double in_memory = 0;
  std::uint64_t total = 0;
  bool valid = true;
  while (true) {
    // The read lands behind the space kept for the carry: with 2 bytes held back it starts at
    // offset 2 and asks for at most 1048574 bytes.
    const ssize_t n = ::read(fd, block.data() + carry.size(), block.size() - carry.size());
    if (n < 0) return 2;
    std::memcpy(block.data(), carry.data(), carry.size());
    const std::size_t have = carry.size() + static_cast<std::size_t>(n);
    const std::string_view data(block.data(), have);
    const auto t0 = Clock::now();
    // At end of file nothing can complete the carry, so it is validated as it stands and a
    // truncated last character makes the file invalid.
    const std::size_t usable = n == 0 ? have : kl::utf8_complete_prefix(data);
    valid = valid && kl::utf8_valid(data.substr(0, usable));
    // The clock spans the prefix search and the validation, leaving out the read and the copy.
    in_memory += std::chrono::duration<double>(Clock::now() - t0).count();
    // Copied out now, because the next read overwrites the block that `data` points into.
    carry.assign(data.substr(usable));
    total += usable;
    if (n == 0) break;
  }
  std::fprintf(stderr, "utf8: %s, %llu bytes, validation alone %.2f GB/s\n",
               valid ? "valid" : "invalid", static_cast<unsigned long long>(total),
               total / in_memory / 1e9);
  return valid ? 0 : 1;
}

int run_gb18030(int fd) {
  std::string block(1 << 20, '\0');
  std::string out;
  out.reserve(2 << 20);
  // One decoder serves the whole file, so its state carries over from block to block.
  kl::Gb18030Decoder d;
  std::uint64_t produced = 0;
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) return 2;
    out.clear();
    // The empty read at end of file is fed too, as it alone passes the final flag.
    d.feed(std::string_view(block.data(), static_cast<std::size_t>(n)), n == 0, out);
    produced += out.size();
    if (n == 0) break;
  }
  std::fprintf(stderr, "gb18030: %llu UTF-8 bytes, lossless %d\n",
               static_cast<unsigned long long>(produced), !d.had_error());
  return 0;
}

int run_csv(const char* path, unsigned threads) {
  kl::CsvScanTuning tuning;
  tuning.threads = threads;
  const auto scan = kl::csv_scan_file(kl::file_ref_for_path(path), tuning);
  // Taken before the result is checked, so a failed scan reports its peak as well; the figure
  // covers the whole process.
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  if (!scan) {
    std::fprintf(stderr, "csv: %s (peak RSS %ld KiB)\n", scan.error().message.c_str(),
                 ru.ru_maxrss);
    return 1;
  }
  std::fprintf(stderr, "csv: %llu records, %zu checkpoints, peak RSS %ld KiB\n",
               static_cast<unsigned long long>(scan->total_rows), scan->checkpoints.size(),
               ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kl_codecs_bench utf8|gb18030|csv|csv1 FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  // The CSV modes take the path, not a descriptor, so they branch off before the open.
  if (mode == "csv") return run_csv(argv[2], 0);
  if (mode == "csv1") return run_csv(argv[2], 1);  // on one thread, for comparison
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 2;
  const int rc = mode == "utf8" ? run_utf8(fd) : mode == "gb18030" ? run_gb18030(fd) : 2;
  ::close(fd);
  return rc;
}
