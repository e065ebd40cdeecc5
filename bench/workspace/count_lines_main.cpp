// kl_count_lines FILE: the line count of a whole file, read like `wc -l` reads it (1 MiB
// reads into one buffer), each chunk counted by the byte search under count_lines. Prints the
// LF count (what `wc -l` prints) and the count_lines value (one more for a last line without
// an LF).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "text/line_endings.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kl_count_lines FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buf(1 << 20);
  unsigned long long lf = 0;
  char last = '\n';
  bool any = false;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      std::perror("read");
      return 1;
    }
    if (n == 0) break;
    lf += kl::count_byte(std::string_view(buf.data(), static_cast<std::size_t>(n)), '\n');
    last = buf[static_cast<std::size_t>(n) - 1];
    any = true;
  }
  const unsigned long long lines = any ? lf + (last != '\n' ? 1 : 0) : 0;
  std::printf("%llu %llu %s\n", lf, lines, argv[1]);
  return 0;
}
