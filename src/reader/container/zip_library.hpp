#pragma once
// libzip (with libcrypto under it, for encrypted entries) is loaded with dlopen the first time
// an archive needs it, not with the program: a first answer opens none, most archives are
// indexed and read without it, and relocating libcrypto was the largest single share of the
// loader's work at every start. The zip readers call it through this table.
#include <zip.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_ZIP_FUNCTIONS(X) \
  X(zip_compression_method_supported) \
  X(zip_discard) \
  X(zip_error_code_zip) \
  X(zip_error_fini) \
  X(zip_error_init) \
  X(zip_error_init_with_code) \
  X(zip_error_strerror) \
  X(zip_fclose) \
  X(zip_fdopen) \
  X(zip_file_get_error) \
  X(zip_file_get_external_attributes) \
  X(zip_file_strerror) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_fseek) \
  X(zip_get_error) \
  X(zip_get_name) \
  X(zip_get_num_entries) \
  X(zip_open_from_source) \
  X(zip_source_buffer_create) \
  X(zip_source_free) \
  X(zip_stat_index) \
  X(zip_stat_init) \
  X(zip_strerror)

struct ZipApi {
  KL_ZIP_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says what was missing.
const std::expected<ZipApi, std::string>& zip_api();

// The table once zip_api() has loaded it (callers check that first).
inline const ZipApi& libzip() { return *zip_api(); }

}  // namespace kl
