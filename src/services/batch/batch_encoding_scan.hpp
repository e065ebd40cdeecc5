// The batch encoding scan: every text file below a folder with its detected encoding, the
// detector's confidence, its dominant line ending, and whether its text can be written in a
// target encoding (and where not, why). Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/text_enums.hpp"

namespace kl {

struct BatchEncodingFile {
  std::string path;
  std::optional<std::string> error;
  std::uint64_t size = 0;
  float confidence = 1.0f;
  bool detected = true;  // settled without the detector's guess
  bool convertible = false;
  LineEnding eol = LineEnding::Lf;
  TextEncoding encoding = TextEncoding::Utf8;
};

struct BatchEncodingScanResult {
  std::vector<BatchEncodingFile> files;
  std::uint32_t files_scanned = 0;
  std::uint32_t files_skipped = 0;
  bool truncated = false;
};

// The root is not checked: a root that cannot be listed gives an empty result. Listings keep
// the system's order; the root is used as given (a relative root gives relative paths).
BatchEncodingScanResult run_batch_encoding_scan(const std::string& root, TextEncoding target,
                                                std::uint32_t file_limit,
                                                const std::vector<std::string>& ignored_dirs);

// {"files":[{"path","encoding","detected","confidence","size","eol","convertible","error"}...],
//  "filesScanned","filesSkipped","truncated"}
std::string batch_encoding_scan_json(const BatchEncodingScanResult& r);

}  // namespace kl
