/*
 * Fills the table of libarchive functions on first use, or words the reason why it could not.
 */
#include "reader/container/archive_library.hpp"

#include "base/shared_library.hpp"

namespace kl {
namespace {

std::string archive_failure_text(const LibraryFailure& f) {
  const std::string what =
      f.symbol.empty() ? "cannot load " + f.file : "libarchive lacks " + f.symbol;
  return what + ": " + f.detail_or("unknown error");
}

}  // namespace

const std::expected<LibarchiveApi, std::string>& libarchive_api() {
  // The static keeps a failure as well as a success, so a failed load is not tried again.
  static const std::expected<LibarchiveApi, std::string> api = load_table<LibarchiveApi>(
      "libarchive.so.13", KL_BIND_FIELDS(LibarchiveApi, KL_LIBARCHIVE_FUNCTIONS), archive_failure_text);
  return api;
}

}  // namespace kl
