/*
 * Builds a cache key that changes when a file's size or modification time does, down to the
 * nanosecond.
 */
#include "reader/container/archive_source.hpp"

#include <sys/stat.h>

namespace kl {

std::string archive_stamp_key(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path;
  return path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace kl
