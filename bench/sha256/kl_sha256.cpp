// Hashes each named file with sha256_file_hex and prints the result the way sha256sum does,
// so the two can be timed side by side on the same input.
#include <cstdio>

#include "base/file_helpers.hpp"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = kl::sha256_file_hex(argv[i]);
    if (!digest) {
      std::fprintf(stderr, "%s: %s\n", argv[i], digest.error().c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[i]);
  }
  return status;
}
