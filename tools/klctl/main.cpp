// klctl: runs the back end's commands headless and prints their JSON replies.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: klctl invoke NAME 'JSON' [--data-dir DIR]\n");
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "klctl: '%s' is not available in this build\n", argv[1]);
  return 2;
}
