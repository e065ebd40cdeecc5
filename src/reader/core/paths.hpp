// Small path and data routines shared by the core, the engines and the page scheme. Pure
// functions unless noted; resource addresses built by one side are taken apart by the other,
// so their rules are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/core/records.hpp"

namespace kl {

// "archive::entry" split at the first "::" when both sides are non-empty. Pure: callers that
// hold a real path use split_archive_path_on_disk, because "::" is legal in Linux file names.
std::optional<std::pair<std::string, std::string>> split_archive_path(std::string_view path);
// The same, but a path that names an existing file is never split.
std::optional<std::pair<std::string, std::string>> split_archive_path_on_disk(
    const std::string& path);

// A FileRef for a path on disk: name = last component (the whole path when none), ext = its
// extension as written, size and mtime (Unix ms, 0 before 1970) from the file's metadata, or
// 0 when it cannot be read. Reads metadata only.
FileRef file_ref_for_path(const std::string& path);

// The last "/"-separated component of a path (the whole path when it has none).
std::string_view last_path_component(std::string_view path);
// The extension of a file name as written, without the dot ("" when none; a leading-dot name
// such as ".bashrc" has none).
std::string_view name_extension(std::string_view name);

std::optional<std::string> join_zip_path(std::string_view base, std::string_view reference);
std::string path_stem(std::string_view path);
bool is_7z_extension(std::string_view ext);
Bytes unit_floats_to_bytes(std::span<const float> samples);

struct Chapter {
  std::string title;
};
std::vector<TocEntry> chapters_as_toc(std::span<const Chapter> chapters, std::uint32_t offset);

}  // namespace kl
