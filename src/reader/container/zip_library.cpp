/*
 * Fills the libzip function table on the first call and keeps the outcome, table or error, for
 * later calls.
 */
#include "reader/container/zip_library.hpp"

#include "base/shared_library.hpp"

namespace kl {

const std::expected<ZipApi, std::string>& zip_api() {
  static const std::expected<ZipApi, std::string> api =
      load_table<ZipApi>("libzip.so.4", KL_BIND_FIELDS(ZipApi, KL_ZIP_FUNCTIONS));
  return api;
}

}  // namespace kl
