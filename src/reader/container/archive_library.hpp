#pragma once
// libarchive (with the compression and XML libraries under it) is loaded with dlopen when the
// first 7z archive or zip entry it reads is opened, not with the program: most runs read none,
// and mapping and relocating those libraries was a large share of every start. The readers
// call it through this table.
#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_LIBARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype) \
  X(archive_entry_is_data_encrypted) \
  X(archive_entry_is_encrypted) \
  X(archive_entry_pathname) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_size) \
  X(archive_entry_size_is_set) \
  X(archive_error_string) \
  X(archive_read_data) \
  X(archive_read_free) \
  X(archive_read_new) \
  X(archive_read_next_header) \
  X(archive_read_open1) \
  X(archive_read_open_filename) \
  X(archive_read_open_memory) \
  X(archive_read_set_callback_data) \
  X(archive_read_set_read_callback) \
  X(archive_read_set_seek_callback) \
  X(archive_read_set_skip_callback) \
  X(archive_read_support_format_7zip) \
  X(archive_read_support_format_zip_seekable) \
  X(archive_set_error)

struct LibarchiveApi {
  KL_LIBARCHIVE_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says what was missing.
const std::expected<LibarchiveApi, std::string>& libarchive_api();

// The table once libarchive_api() has loaded it (every reader checks that when it opens).
inline const LibarchiveApi& libarchive() { return *libarchive_api(); }

}  // namespace kl
