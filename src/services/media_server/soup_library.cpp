/*
 * Fills the libsoup function table from the shared library once and hands out that same result.
 */
#include "services/media_server/soup_library.hpp"

#include "base/shared_library.hpp"

namespace kl {

const std::expected<SoupApi, std::string>& soup_api() {
  static const std::expected<SoupApi, std::string> api =
      load_table<SoupApi>("libsoup-3.0.so.0", KL_BIND_FIELDS(SoupApi, KL_SOUP_FUNCTIONS));
  return api;
}

}  // namespace kl
