// Shared helpers of the PDF engine tests that run against the real library.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reader/core/records.hpp"

namespace kl {

// Readable failure output.
void PrintTo(const TocEntry& e, std::ostream* os);

}  // namespace kl

namespace kl::pdftest {

inline const std::string kDir = KL_FIXTURES_DIR "/pdf-engine/";

// A file source of a fixture.
DocSource file_source(const std::string& name);
// A memory source holding the given bytes, named like an archive entry.
DocSource memory_source(const std::string& inner_path, Bytes bytes);
// One entry of a zip file, read with libzip.
Bytes read_zip_entry(const std::string& zip, const std::string& entry);
Bytes read_file(const std::string& path);

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
// Decodes a PNG to RGBA; an empty result when it is not a PNG.
Pixels decode_png(const Bytes& png);

}  // namespace kl::pdftest
