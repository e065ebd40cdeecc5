// Opens office files with the office engine, one after another, and prints for each the
// outcome, the wall time of the open and the HTML size; at the end the peak resident memory.
//
//   kl_bench_office FILE...          (the extension decides the converter, as in the reader)
//   kl_bench_office --html FILE      prints the HTML of one file instead
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "reader/core/paths.hpp"
#include "reader/engine/office/office_engine.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kl_bench_office FILE...\n");
    return 2;
  }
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
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
