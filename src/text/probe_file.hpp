// A text file opened for probing: its encoding, the length of its byte-order mark and the
// fingerprint taken at open, against which every later read proves the file unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "models/text_enums.hpp"
#include "text/file_fingerprint.hpp"

namespace kl {

struct ProbeFile {
  std::string path;  // as the caller gave it
  FileFingerprint fingerprint;
  std::uint64_t size = 0;        // equal to fingerprint.size
  std::uint64_t bom_length = 0;  // reads address bytes bom_length .. size
  FileHandle file;
  TextEncoding encoding = TextEncoding::Utf8;
};

// Opens, fingerprints, samples the first 64 KiB and detects the encoding and the mark.
// Failures: "无法打开文件：" + the error's text for the open; the error's own text for the
// fingerprint or the head sample. A folder, pipe, socket or device is refused at the open.
AppResult<ProbeFile> open_probe_file(const std::string& path);

// The file behind the probe and the file now at its path must both still match the
// fingerprint taken at open; otherwise kChangedExternallyText (or the error of the reopen).
std::expected<void, ProbeIoError> check_file_unchanged(const ProbeFile& probe);

// The newline unit of an encoding and its width: 0A 00 / 00 0A for UTF-16, else 0A.
struct NewlineUnit {
  std::string_view unit;
  int width = 1;
};
NewlineUnit newline_unit(TextEncoding enc);

}  // namespace kl
