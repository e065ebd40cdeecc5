// Lists the folder of a path as the reader does (sibling documents, then images) and prints
// the counts; the run script times it against `ls -f` on the same folder.
#include <cstdio>
#include <string>

#include "reader/core/folder_listing.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kl_list_folder PATH-IN-FOLDER [images]\n");
    return 2;
  }
  const std::string path = argv[1];
  if (argc > 2 && std::string(argv[2]) == "images") {
    kl::ReaderCore core({}, nullptr);
    auto list = kl::list_folder_images(core, path);
    std::printf("%zu\n", list ? list->size() : 0);
    return 0;
  }
  std::printf("%zu\n", kl::list_sibling_files(path).size());
  return 0;
}
