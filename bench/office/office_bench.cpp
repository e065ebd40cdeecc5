// Opens office files with the office engine, one after another, and prints for each the
// outcome, the wall time of the open and the HTML size; at the end the peak resident memory.
//
//   kl_bench_office FILE...          (the extension decides the converter, as in the reader)
//   kl_bench_office --html FILE      prints the HTML of one file instead
//   kl_bench_office --cells FILE...  a full pass over each workbook: every sheet streamed through
//                                    the workbook reader, every cell taken (no page, no cap)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"
#include "reader/engine/office/sheets/workbook.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Takes every cell as a reader of the whole sheet would: counts them by kind and keeps a
// checksum of the values, so no delivery can be optimised away.
class CountingSink final : public kl::sheets::CellSink {
 public:
  void cells(std::uint64_t, std::uint64_t, std::uint64_t rows, std::uint64_t cols,
             const kl::sheets::CellValue& value) override {
    count += rows * cols;
    switch (value.kind) {
      case kl::sheets::CellKind::Int:
        sum += static_cast<double>(value.i);
        break;
      case kl::sheets::CellKind::Float:
      case kl::sheets::CellKind::DateTime:
        sum += value.f;
        break;
      default:
        text_bytes += value.text.size();
        break;
    }
  }
  std::uint64_t count = 0;
  std::uint64_t text_bytes = 0;
  double sum = 0;
};

int full_pass(int argc, char** argv) {
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const double read_ms = ms_since(start);
    auto book = kl::sheets::open_workbook(bytes);
    if (!book) {
      ++failures;
      std::printf("%s: refused: %s\n", argv[i], book.error().c_str());
      continue;
    }
    const double open_ms = ms_since(start) - read_ms;
    CountingSink sink;
    for (std::size_t k = 0; k < (*book)->sheet_names().size(); ++k) {
      if (auto ok = (*book)->read_sheet(k, sink); !ok) {
        ++failures;
        std::printf("%s: sheet %zu failed: %s\n", argv[i], k + 1, ok.error().c_str());
      }
    }
    std::printf(
        "%s: full pass %.1f ms (file read %.1f, open %.1f), %zu sheets, %llu cells, %llu bytes of "
        "text, sum %.6g\n",
        argv[i], ms_since(start), read_ms, open_ms, (*book)->sheet_names().size(),
        static_cast<unsigned long long>(sink.count),
        static_cast<unsigned long long>(sink.text_bytes), sink.sum);
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kl_bench_office FILE...\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--cells") return full_pass(argc, argv);
  kl::OfficeEngine engine;
  if (std::string_view(argv[1]) == "--html" && argc == 3) {
    auto meta = engine.open_file_ref(kl::file_ref_for_path(argv[2]));
    if (!meta) {
      std::fprintf(stderr, "%s\n", meta.error().message.c_str());
      return 1;
    }
    std::fwrite(meta->text->text.data(), 1, meta->text->text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto meta = engine.open_file_ref(kl::file_ref_for_path(argv[i]));
    const double ms = ms_since(start);
    if (meta) {
      std::printf("%s: ok %.1f ms, %zu bytes of HTML%s\n", argv[i], ms, meta->text->text.size(),
                  meta->text->truncated ? ", truncated" : "");
    } else {
      ++failures;
      std::printf("%s: refused %.1f ms: %s\n", argv[i], ms, meta.error().message.c_str());
    }
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return failures == argc - 1 ? 1 : 0;
}
