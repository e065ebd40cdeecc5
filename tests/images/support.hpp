// Shared helpers of the picture tests: fixture paths, file reading, picture sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/core/records.hpp"

namespace kl::test {

// <build>/fixtures/images/<name> (made by tests/fixtures/gen-images).
std::string fixture(const std::string& name);
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

struct Dims {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Dims&) const = default;
};
// Width and height of encoded picture bytes (any format the decoders read).
Dims dims_of(const std::vector<std::uint8_t>& bytes);

// A FileRef for a path on disk.
FileRef file_ref(const std::string& path);

// A private scratch folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes an executable shell script named `name` and returns its path.
  std::string script(const std::string& name, const std::string& body) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kl::test
