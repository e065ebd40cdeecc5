// Temporary files for the text and CSV engine tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "reader/core/paths.hpp"

namespace kl::testing_files {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kl-reader-text-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A sparse file of `size` bytes starting with `head`.
  std::string sparse(const std::string& name, const std::string& head, std::uint64_t size) const {
    const std::string p = file(name, head);
    std::filesystem::resize_file(p, size);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline FileRef file_ref(const std::string& path) {
  return file_ref_for_path(path);
}

}  // namespace kl::testing_files
