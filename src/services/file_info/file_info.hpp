// Everything the application can say about one file, gathered in one blocking pass for the
// file-information panel. Only an unreadable entry fails; every other fact is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "services/file_info/exif_rows.hpp"

namespace kl {

struct ReaderCore;

struct FileInfo {
  std::string name, path, dir, ext;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> created, modified, accessed;
  bool readonly = false;
  std::optional<std::string> magic_id, magic_label, magic_category;
  std::optional<std::string> engine;
  std::optional<std::uint64_t> pages, toc;
  std::optional<std::string> encoding, line_ending;
  std::optional<std::uint64_t> lines, chars, archive_entries, csv_rows, csv_columns;
  std::optional<std::uint32_t> image_width, image_height;
  std::optional<std::string> image_source;
  std::optional<std::uint64_t> media_duration_ms;
  std::optional<std::uint32_t> media_width, media_height;
  std::optional<std::string> media_codec;
  std::vector<ExifRow> exif;
  std::optional<std::string> sha256, sha256_note;
  std::uint64_t elapsed_ms = 0;
};

// Pipes, sockets and devices are described from their status alone: nothing opens them,
// so a FIFO without a writer answers at once.
AppResult<FileInfo> collect_file_info(ReaderCore& core, const std::string& path);

// The 33 keys in their order, null where a fact is absent.
std::string file_info_json(const FileInfo& info);

// Line feeds, plus one when the text does not end with one (an empty text has 0 lines).
std::uint64_t count_text_lines(std::string_view text);

}  // namespace kl
