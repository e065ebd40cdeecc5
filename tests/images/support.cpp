/*
 * Gives the image and media tests their common ground: fixture paths, whole-file reads and writes,
 * picture sizes, and a scratch folder that lives as long as its object. Tests usually build a path
 * with fixture or ScratchDir, hand it to the engine, and measure the result with dims_of. Failures
 * to read, write or measure are not reported, so they show up as empty or zero values in the
 * caller's checks.
 */
#include "images/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "reader/core/paths.hpp"
#include "reader/image/decode.hpp"

namespace kl::test {

std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/images/" + name;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty list, the same as an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Dims dims_of(const std::vector<std::uint8_t>& bytes) {
  auto size = read_picture_size(bytes);
  // Bytes that are no readable picture give a default Dims, so a comparison with a real size fails
  // instead of the test crashing.
  if (!size) return {};
  return {size->width, size->height};
}

FileRef file_ref(const std::string& path) { return file_ref_for_path(path); }

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kl-images-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp needs a writable text ending in zero, because it replaces the X's in place with the
  // name it chose.
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error code keeps remove_all from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::script(const std::string& name, const std::string& body) const {
  const std::string p = (path_ / name).string();
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to run a file that is still open for writing. Folders named in the script's path must already
  // exist.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

}  // namespace kl::test
