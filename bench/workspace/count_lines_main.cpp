// kl_count_lines FILE: maps the file and prints the number of LF bytes and count_lines of it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "text/line_endings.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kl_count_lines FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string_view text;
  void* map = nullptr;
  if (st.st_size > 0) {
    map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
      std::perror("mmap");
      return 1;
    }
    text = std::string_view(static_cast<const char*>(map), static_cast<std::size_t>(st.st_size));
  }
  std::printf("%llu %llu %s\n", static_cast<unsigned long long>(kl::count_byte(text, '\n')),
              static_cast<unsigned long long>(kl::count_lines(text)), argv[1]);
  return 0;
}
